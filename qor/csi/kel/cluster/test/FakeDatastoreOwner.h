// The cluster manager as a datastore record sees it, with the work it posts held until the
// test runs it.
#pragma once

#include "qor/csi/kel/cluster/ClusterDatastoreOwner.h"
#include "qor/csi/kel/cluster/PartitionedHostStateChange.h"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace KelClusterTest {

class FakeDatastoreOwner : public Csi::Cluster::ClusterDatastoreOwner {
public:
   struct LockChange {
      Csi::Cluster::ClusterManager::LockState state;
      PathSet protectedVms;
      PathSet pendingProtects;
   };
   struct FailedAcquire {
      std::string path;
      uint32_t result;
      uint32_t error;
   };

   struct Posted {
      bool io;
      bool retry;
      std::string name;
      Pelion::Functor<void> work;
   };

   std::string GetFaultDomainId() override { return faultDomainId; }
   void QueueIoWork(bool retry, const std::string& name,
                    const Pelion::Functor<void>& work) override {
      std::lock_guard<std::mutex> hold(lock);
      posted.push_back({true, retry, name, work});
   }
   void QueueWorkItem(const Pelion::Functor<void>& work) override {
      std::lock_guard<std::mutex> hold(lock);
      posted.push_back({false, false, "", work});
   }
   uint64_t GetPowerOffFileCreateTimeout() override { return powerOffTimeoutUs; }
   std::string GetHostId() override { return hostId; }
   Csi::Cluster::ClusterDatastoreSettings GetDatastoreSettings() override { return settings; }
   void AddDatastoreLockChange(Csi::Cluster::ClusterDatastore&,
                               Csi::Cluster::ClusterManager::LockState state,
                               const PathSet& protectedVms,
                               const PathSet& pendingProtects) override {
      std::lock_guard<std::mutex> hold(lock);
      lockChanges.push_back({state, protectedVms, pendingProtects});
   }
   bool HasPendingLockChange(const std::string&) override { return pendingLockChange; }
   void SendFailedAcquire(MsgConnection&, const std::string& path, uint32_t result,
                          uint32_t error) override {
      std::lock_guard<std::mutex> hold(lock);
      failedAcquires.push_back({path, result, error});
   }
   void NotifyDatastoreUnlockedLocally(const std::string&) override {
      std::lock_guard<std::mutex> hold(lock);
      ++unlockedLocally;
   }
   bool GetInventoryVm(const std::string& cfgPath,
                       Csi::Cluster::InventoryVmSettings& out) override {
      std::lock_guard<std::mutex> hold(lock);
      if (inventoryThrows) {
         throw std::runtime_error("inventory lookup failed");
      }
      const auto found = inventory.find(cfgPath);
      if (found == inventory.end()) {
         return false;
      }
      out = found->second;
      return true;
   }
   void PostCompatListChange() override { ++compatListChanges; }
   void AddSlavePowerOnListChange(Csi::Cluster::ClusterSlave&,
                                  Csi::Cluster::PartitionedHostStateChange* change) override {
      std::lock_guard<std::mutex> hold(lock);
      powerOnListChanges.emplace_back(change);
   }

   size_t PostedCount() {
      std::lock_guard<std::mutex> hold(lock);
      return posted.size();
   }
   // Runs what was posted, and what that posts, in order; how many items ran.
   int RunPosted() {
      int ran = 0;
      for (;;) {
         Posted next;
         {
            std::lock_guard<std::mutex> hold(lock);
            if (posted.empty()) {
               return ran;
            }
            next = posted.front();
            posted.pop_front();
         }
         next.work();
         ++ran;
      }
   }

   std::string faultDomainId = "cluster-a1";
   uint64_t powerOffTimeoutUs = 30000000;
   std::string hostId = "host-local";
   Csi::Cluster::ClusterDatastoreSettings settings;
   bool pendingLockChange = false;
   std::deque<Posted> posted;
   std::vector<LockChange> lockChanges;
   std::vector<FailedAcquire> failedAcquires;
   int unlockedLocally = 0;
   int compatListChanges = 0;
   std::map<std::string, Csi::Cluster::InventoryVmSettings> inventory;
   // The inventory's lookup throws, as a step that fails before any write.
   bool inventoryThrows = false;
   std::vector<Pelion::Ref<Csi::Cluster::PartitionedHostStateChange>> powerOnListChanges;

private:
   std::mutex lock;
};

} // namespace KelClusterTest
