// Writes of the persisted objects, kept so that one that failed is written again from memory:
// while one is failed the election stays out, and a host out of the election reads no
// datagrams, so it never learns of a newer version that would write it again.
#include "qor/csi/kel/cluster/ClusterManagerImpl.h"

#include "qor/common/WorkItem.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"

#include <algorithm>

namespace Csi::Cluster {

using Pelion::Service::kLogInfo;

namespace {

// The first retry comes a second after the failure; each failure in a row doubles the wait,
// up to the agent's retry time for failed I/O (kel.ioRetryTime).
constexpr uint64_t kFirstStoreRetryUs = 1000000;

} // namespace

void ClusterManagerImpl::StorePersisted(uint32_t type, const std::string& name, uint64_t version,
                                        const Pelion::Ref<KELData>& data) {
   std::lock_guard<std::mutex> hold(storeRetryLock);
   if (type < ClusterPersistence::kTypeCount) {
      KeptStore& kept = keptStores[type];
      kept.name = name;
      kept.version = version;
      kept.data = data;
   }
   HandToPersistence(type, name, version, data);
}

// Under storeRetryLock, so that the persistence gets the records in the order they were kept
// and a retry never replaces a newer record that waits there.
void ClusterManagerImpl::HandToPersistence(uint32_t type, const std::string& name, uint64_t version,
                                           const Pelion::Ref<KELData>& data) {
   persistence->StoreData(type, name, version, data,
                          [this](uint32_t storedType, uint64_t storedVersion, int error) {
                             StoreDone(storedType, storedVersion, error);
                          });
}

void ClusterManagerImpl::ScheduleStoreRetry(uint32_t type) {
   uint64_t delayUs = 0;
   {
      std::lock_guard<std::mutex> hold(storeRetryLock);
      const KeptStore& kept = keptStores[type];
      if (!kept.data) {
         return;
      }
      const uint64_t capUs = uint64_t(std::max<int64_t>(settings.ioRetryTimeUs, 1));
      // Past 20 doublings the wait is days, beyond any cap.
      const uint32_t doublings = std::min<uint32_t>(kept.failures > 0 ? kept.failures - 1 : 0, 20);
      delayUs = std::min(capUs, kFirstStoreRetryUs << doublings);
   }
   Pelion::Ref<ClusterManagerImpl> self(this);
   // Due at its delay: one that has not run twice that late was lost, and is scheduled anew.
   Csi::UnderWay::Hold retry =
       storeRetries[type].Begin(2 * delayUs, [self, type] { self->ScheduleStoreRetry(type); });
   if (!retry) {
      return;
   }
   Csi::ScheduleWorkItem(
       [self, type, retry] {
          // Ended first: a write that fails again schedules the next retry.
          Csi::UnderWay::Hold(retry).End();
          self->RetryStore(type);
       },
       delayUs, "StoreRetry");
}

void ClusterManagerImpl::RetryStore(uint32_t type) {
   std::lock_guard<std::mutex> hold(storeRetryLock);
   // A newer write that succeeded meanwhile ended the failure.
   if ((failedStoreTypes.load() & (1u << type)) == 0) {
      return;
   }
   const KeptStore& kept = keptStores[type];
   LogAt(kLogInfo, "%1 Writing %2 version %3 again", "[ClusterManagerImpl::RetryStore]",
         ClusterPersistence::TypeToString(type), kept.version);
   HandToPersistence(type, kept.name, kept.version, kept.data);
}

} // namespace Csi::Cluster
