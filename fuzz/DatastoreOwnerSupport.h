// A cluster manager for fuzz drivers of the datastore record: it reports nothing anywhere.
#pragma once

#include "qor/csi/kel/cluster/ClusterDatastoreOwner.h"

#include <string>

namespace KelFuzz {

// Answers each query with a fixed value and gives each notification an empty body, adding no state
// of its own, so nothing carries over through it from one fuzz input to the next.
struct QuietDatastoreOwner : Csi::Cluster::ClusterDatastoreOwner {
   std::string GetHostId() override { return "fuzz-host"; }
   std::string GetFaultDomainId() override { return "fuzz"; }
   uint64_t GetPowerOffFileCreateTimeout() override { return 0; }
   // Value-initialised, so the record sees whatever defaults the settings type itself declares.
   Csi::Cluster::ClusterDatastoreSettings GetDatastoreSettings() override { return {}; }
   void AddDatastoreLockChange(Csi::Cluster::ClusterDatastore&,
                               Csi::Cluster::ClusterManager::LockState, const PathSet&,
                               const PathSet&) override {}
   // Stays false even right after AddDatastoreLockChange, which keeps nothing.
   bool HasPendingLockChange(const std::string&) override { return false; }
   void SendFailedAcquire(MsgConnection&, const std::string&, uint32_t, uint32_t) override {}
   void NotifyDatastoreUnlockedLocally(const std::string&) override {}
   void AddSlavePowerOnListChange(Csi::Cluster::ClusterSlave&,
                                  Csi::Cluster::PartitionedHostStateChange*) override {}
   // The settings argument is left untouched, so a caller has to go by the false result and not
   // read it.
   bool GetInventoryVm(const std::string&, Csi::Cluster::InventoryVmSettings&) override {
      return false;
   }
   void PostCompatListChange() override {}
};

} // namespace KelFuzz
