// An inventory that holds nothing and answers every query with "none": tests derive their
// fakes from it and override what they look at.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "qor/csi/kel/inventory/InventoryManager.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace InventoryTest {

class NullInventoryManager : public Csi::Inventory::InventoryManager {
public:
   void GetHosts(HostList&) override {}
   void GetHost(const std::string&, Pelion::Ref<Csi::Inventory::Host>&) override {}
   const std::string& GetHostId() override { return hostId; }
   bool IsMarkedFt(const std::string&) override { return false; }
   void GetVmsOnHost(const std::string&, VmList&) override {}
   bool GetVm(const std::string&, Pelion::Ref<Csi::Inventory::Vm>&) override { return false; }
   bool GetLocalVm(const std::string&, Pelion::Ref<Csi::Inventory::Vm>&) override { return false; }
   void GetVms(const std::vector<std::string>&,
               std::map<std::string, Pelion::Ref<Csi::Inventory::Vm>>&) override {}
   bool IsKessaDatastore(const std::string&) override { return false; }
   bool IsPlyxDatastore(const std::string&) override { return false; }
   void FilterKessaDatastores(const std::set<std::string>&, std::set<std::string>&) override {}
   void FilterFtVms(const std::set<std::string>&, std::set<std::string>&) override {}
   bool GetVmLocalPowerState(const std::string&, Pelion::Optional<int32_t>&) override {
      return false;
   }
   bool GetAgentVmHost(const std::string&, std::string&) override { return false; }
   void UpdateAgentVms(const Csi::ConfigInfoEx*) override {}
   uint32_t GetNumRequiredAgentVms() override { return 0; }
   void GetHostsAndVms(HostMap&, HostVmMap&, AgentVmMap&) override {}
   void ComputeRestartCompatMap(const std::set<std::string>&, CompatSets&) override {}
   void ComputeLumoCompatMap(const std::set<std::string>&, CompatSets&) override {}
   bool GetFtVm(const std::string&, Pelion::Ref<Csi::Inventory::Vm>&) override { return false; }
   void GetLocalDatastores(DatastoreList&) override {}
   uint32_t GetNumLocalDatastores() override { return 0; }
   void GetDatastoresOnHost(const std::string&, DatastoreList&) override {}
   bool GetDatastore(const std::string&, Pelion::Ref<Csi::Inventory::Datastore>&) override {
      return false;
   }
   std::string GetHostString(const std::string&) override { return ""; }
   std::string GetDatastorePath(const std::string&) override { return ""; }
   void InitProtectedVmList(const std::string&,
                            const std::vector<Csi::Inventory::ProtectedListVm>&) override {}
   void SetVmsDesiredProtection(const std::set<std::string>&, bool) override {}
   void AddProtectedVms(const std::set<std::string>&) override {}
   void UnprotectVms(const std::set<std::string>&) override {}
   void RequestUnprotectVms(const std::vector<std::string>&) override {}
   void MarkPowerOffCreateRetry(const std::string&) override {}
   void MarkPowerOffCreateRetryDone(const std::string&) override {}
   void SetClusterState(uint32_t) override {}
   void ProcessHostState(const std::string&, const Pelion::Optional<int32_t>&) override {}
   void ProcessPowerOnList(const Pelion::Ref<Csi::Cluster::PartitionedHostStateChange>&) override {}
   uint32_t GetClusterState() override { return 0; }
   void UpdateDatastoreLockStatus(const LockStates&) override {}
   void RemoveHosts(const std::set<std::string>&) override {}
   Csi::Inventory::InventoryOperationProvider* GetOperationProvider() override { return nullptr; }
   Csi::Inventory::StatsProvider* GetStatsProvider() override { return nullptr; }
   void GetHostAgentAbout(Pelion::Ref<Tovan::AboutInfo>&) override {}
   void MarkFT(const std::string&) override {}
   void MarkFTDone(const std::string&) override {}
   bool FlattenShares(const std::string&, const double&, const double&,
                      Pelion::Ref<Tovan::Vm::ConfigSpec>&) override {
      return false;
   }
   void CalculateSharesPerRsc(double& perVcpu, double& perMb) override { perVcpu = perMb = 0.0; }
   void UpdateHostSslThumbprints(const std::set<std::string>&,
                                 const std::set<std::string>&) override {}
   void SetDatastoreDisabled(const std::string&) override {}
   void UnsetDatastoreDisabled(const std::string&) override {}
   void NotifyDatastoreUnlockedLocally(const std::string&) override {}
   void MarkSLumo(const std::string&) override {}
   void MarkSLumoDone(const std::string&) override {}
   void FilterUnprotectedVms(const std::map<std::string, int32_t>&,
                             std::map<std::string, int32_t>&) override {}
   void ReportKelPowerOff(const std::string&) override {}
   bool IsAnyHostPartitioned() override { return false; }
   bool ConnectToHostAgent() override { return false; }
   bool DoesVmExistInDictionary(const std::string&) override { return false; }
   void
   PostVmReservationRequest(const Pelion::Ref<Csi::Notifications::VmReservationRequest>&) override {
   }

protected:
   std::string hostId = Csi::Inventory::kLocalHostId;
};

} // namespace InventoryTest
