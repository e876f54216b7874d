// The pending stores of the cluster objects and the one work item that writes them.
#include "qor/csi/kel/cluster/ClusterPersistence.h"

#include "pelion/core/Clock.h"
#include "pelion/core/Log.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"
#include "qor/csi/kel/cluster/PersistenceFetchMessages.h"
#include "qor/csi/kel/msgLib/MsgLib.h"

#include <algorithm>
#include <limits>

namespace Csi::Cluster {

namespace {

using Pelion::Service::kLogError;

} // namespace

std::string ClusterPersistence::TypeToString(uint32_t type) {
   switch (type) {
   case kHostList:
      return "hostlist";
   case kClusterConfig:
      return "cluster-config";
   case kVmMetadata:
      return "vm-metadata";
   case kKvStore:
      return "kv-store";
   default:
      LogAt(kLogError, "ClusterPersistence::TypeToString: Bad type %1", type);
      return "";
   }
}

ClusterPersistence::ClusterPersistence(ClusterPersistenceOwner& owner, uint32_t fetchTimeoutSeconds)
    : owner(owner), fetchTimeout(fetchTimeoutSeconds),
      lock(new QorMutex("ClusterPersistenceLock", 3, false)),
      replyBuilder(&ClusterPersistence::BuildFetchReply), connector(&MsgLib::AsyncConnect) {}

void ClusterPersistence::Init() {
   const MsgLib::MsgTypeListener listener =
       Pelion::MakeFunctor(this, &ClusterPersistence::ReadComplete);
   MsgLib::RegisterMsgTypeListener(KEL_FETCH_PERSISTENT_DATA_MSG, listener);
   MsgLib::RegisterMsgTypeListener(KEL_FETCH_PERSISTENT_DATA_REPLY, listener);
}

void ClusterPersistence::SetHandlers(uint32_t type, const StoreHandler& storeHandler,
                                     const FetchHandler& fetchHandler) {
   if (type >= kTypeCount) {
      TypeToString(type);
      return;
   }
   QorLocker hold(*lock);
   storeHandlers[type] = storeHandler;
   fetchHandlers[type] = fetchHandler;
}

void ClusterPersistence::SetConnector(const Connector& replacement) {
   QorLocker hold(*lock);
   connector = replacement;
}

int32_t ClusterPersistence::FetchReadTimeoutUs() const {
   // Seconds to microseconds; beyond the connection's range it waits as long as it can.
   const int64_t us = int64_t(fetchTimeout) * 1000000;
   return int32_t(std::min<int64_t>(us, std::numeric_limits<int32_t>::max()));
}

void ClusterPersistence::StoreData(uint32_t type, const std::string& fileName, uint64_t version,
                                   const Pelion::Ref<KELData>& data,
                                   const StoreCallback& callback) {
   if (type >= kTypeCount) {
      TypeToString(type);
      return;
   }
   Pelion::Ref<StoreInfo> store(new StoreInfo);
   store->type = type;
   store->fileName = fileName;
   store->version = version;
   store->data = data;
   store->callback = callback;

   Pelion::Ref<StoreInfo> dropped;
   Csi::UnderWay::Hold writer;
   {
      QorLocker hold(*lock);
      if (!pendingStores[type]) {
         ++storeCount;
      }
      dropped = pendingStores[type];
      pendingStores[type] = store;
      writer = storeThread.Begin(Csi::UnderWay::kNoDeadline);
      if (!writer) {
         return;
      }
   }
   Pelion::Ref<ClusterPersistence> self(this);
   owner.QueueIoWork(GetIOError() != 0, "StoreDataThread",
                     [self, writer] { self->StoreDataThread(); });
}

void ClusterPersistence::StoreDataThread() {
   QorLocker hold(*lock);
   while (storeCount > 0) {
      for (uint32_t type = 0; type < kTypeCount; ++type) {
         const Pelion::Ref<StoreInfo> store = pendingStores[type];
         if (!store) {
            continue;
         }
         {
            QorUnlocker release(*lock);
            const int error = DoWriteDataToFile(*store);
            Record(error);
            if (store->callback) {
               store->callback(store->type, store->version, error);
            }
         }
         if (pendingStores[type] == store) {
            pendingStores[type].Reset();
            --storeCount;
         }
      }
   }
   // Still under the lock: a store from now on queues a new writer.
   storeThread.End();
}

void ClusterPersistence::Dump(Pelion::Writer& writer, const std::string& indent) {
   QorLocker hold(*lock);
   const uint64_t now = Pelion::System::GetMonotonicTime();
   const std::string inner = indent + "   ";
   const std::string entries = inner + "      ";
   Pelion::Format(writer, "%1ClusterPersistence:\n", indent);
   const bool running = storeThread.IsUnderWay();
   Pelion::Format(writer, "%1storeDataThreadRunning=%2 storeCount=%3\n", inner, running,
                  storeCount);
   if (running) {
      Pelion::Format(writer, "%1Pending stores:\n", inner);
      for (const Pelion::Ref<StoreInfo>& store : pendingStores) {
         if (store) {
            Pelion::Format(writer, "%1type=%2 name=%3\n", entries, TypeToString(store->type),
                           store->fileName);
         }
      }
   }
   Pelion::Format(writer, "%1Pending fetches:\n", inner);
   for (const Pelion::Ref<FetchInfo>& fetch : pendingFetches) {
      if (fetch) {
         Pelion::Format(writer, "%1type=%2 version=%3 elapsedTime=%4 ipAddr=%5 fromMaster=%6",
                        entries, TypeToString(fetch->type), fetch->version, now - fetch->startTime,
                        fetch->ipAddress, fetch->viaMaster ? "TRUE" : "FALSE");
      }
   }
}

} // namespace Csi::Cluster
