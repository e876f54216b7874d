// A cluster manager that holds nothing and answers every query with "none": tests derive
// their fakes from it and override what they look at.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "qor/csi/kel/service/ClusterManager.h"

namespace CsiTest {

// Gives each cluster manager call a body that keeps no state, so a derived fake overrides just
// what its test looks at. Setters drop their arguments, and most queries answer at once with an
// empty, zero or false value; a few answer true, the reply of a cluster with nothing wrong. The
// host id, the datastore counts and the isolation addresses are reset in the caller's variables,
// while references and maps stay as they were passed in. Callbacks are accepted but never run.
class NullClusterManager : public Csi::Cluster::ClusterManager, public Pelion::ObjectImpl {
public:
   void Start() override {}
   void SetHostId(const std::string&) override {}
   void GetHostId(std::string& out) override { out.clear(); }
   std::string GetFaultDomainId() override { return ""; }
   // The reference is not assigned: a caller that passes null still has null afterwards, and one
   // that reuses a filled reference keeps its old list.
   void GetHostList(Pelion::Ref<Csi::HostList>&) override {}
   void GetHostInfoMap(HostInfoMap&) override {}
   int64_t GetHostListVersion() override { return 0; }
   bool UpdateMembershipList(const Pelion::Ref<Csi::HostList>&) override { return false; }
   void GetMaster(Pelion::Ref<RemoteHost>&) override {}
   void GetSlaves(RemoteHostMap&) override {}
   void SetVmMetadata(const Pelion::Ref<Csi::VirtualMachineMetadata>&) override {}
   int64_t GetVmMetadataVersion() override { return 0; }
   void SetClusterConfig(const Pelion::Ref<Csi::ConfigInfoEx>&) override {}
   bool SetKvStore(const Pelion::Ref<Csi::KvStore>&, const std::string&, bool) override {
      return false;
   }
   bool SetKey(const std::string&, const std::string&) override { return false; }
   // The value string is not written, so the false return is the only sign that there is no value.
   bool GetKey(const std::string&, std::string&) override { return false; }
   bool DeleteKey(const std::string&) override { return false; }
   void WatchKey(const std::string&, const Pelion::Functor<void, const std::string&>&,
                 bool) override {}
   int64_t GetClusterConfigVersion() override { return 0; }
   bool GetHostInfo(const std::string&, Pelion::Ref<Csi::HostInfo>&) override { return false; }
   // Both counts are assigned, so a caller may pass uninitialised variables.
   void GetHeartbeatDatastoreCount(uint32_t& total, uint32_t& active) override {
      total = 0;
      active = 0;
   }
   // The callback is dropped, so a test that waits for it must override this method.
   bool CheckIfDatastoresLocked(const std::string&, const LockCheckCallback&) override {
      return false;
   }
   void GetIsolationAddresses(std::set<std::string>& out) override { out.clear(); }
   void SetIsolationAddresses(const QorRuvo::ClusterAdvancedSettings&) override {}
   bool IsHeartbeatDatastore(const std::string&) override { return false; }
   bool CreatePowerOffFile(const std::string&, const PowerOffFileCallback&) override {
      return false;
   }
   // True, unlike the calls around it: no creation is ever pending here, so there is nothing left
   // to cancel.
   bool CancelPowerOffFileCreation(const std::string&) override { return true; }
   bool CheckIfPowerOffFileExists(const std::string&, const PowerOffFileCallback&) override {
      return false;
   }
   bool RemovePowerOffFile(const std::string&) override { return false; }
   bool IsKessaEnabled() override { return false; }
   bool IsIsolated() override { return false; }
   bool IsDatastoreRecentlyAcquired(const std::string&) override { return false; }
   // With no slaves held, the statement holds for all of them.
   bool AllSlavesLive() override { return true; }
   bool IsSlaveConnection(MsgConnection*) override { return false; }
   bool HasPartitionedOrIsolatedSlave() override { return false; }
   bool HasQuorum() override { return true; }
   void SetElectionCandidacy(bool) override {}
   void ForceMaster() override {}
   void SetElectionTestFlag() override {}
};

} // namespace CsiTest
