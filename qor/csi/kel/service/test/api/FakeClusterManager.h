// The cluster manager as the service object's tests need it: settable answers, each call noted
// by name, and the failures the tests inject.
#pragma once

#include "ostra/FaultThrow.h"
#include "pelion/core/Exception.h"
#include "pelion/core/ObjectImpl.h"
#include "qor/csi/kel/service/ClusterManager.h"
#include "qor/csi/kel/service/test/NullClusterManager.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace KelServiceTest {

// Lets a test steer what the service object is told and see what it asked for. The test sets the
// public fields, makes its calls through the service and reads the record back with `Calls`; only
// the setters and the membership update add to that record, plain queries do not. `lock` guards
// the record and the listed hosts, the atomic switches may be flipped while workers run, and the
// remaining fields are plain, to be set before the calls that read them.
class FakeRemoteHost : public Csi::Cluster::ClusterManager::RemoteHost {
public:
   explicit FakeRemoteHost(const std::string& id) : id(id) {}
   void Send(const Pelion::Ref<MsgLib::Msg>&) override {}
   // Hands out a reference to the member, valid only while this host object lives.
   const std::string& GetHostId() const override { return id; }

private:
   const std::string id;
};

class FakeClusterManager : public CsiTest::NullClusterManager {
public:
   // Answers.
   std::string hostId = "host-1";
   // Not only a test's setting: an accepted membership list overwrites it.
   std::string faultDomainId = "domain-a";
   // Switches a test flips while the service's pool workers answer calls that came through
   // another process: nothing else orders the test's write before the worker's read.
   std::atomic<bool> acceptLists{true};
   std::atomic<bool> serializeFails{false};
   std::atomic<bool> kvStoreAccepted{true};
   // Empty means there is no master, and `GetMaster` then leaves the caller's reference alone.
   std::string masterId;
   // The hosts of the list, by id; under `lock`.
   std::set<std::string> listedHosts{"host-1", "host-2"};
   // The three versions differ (7, 8, 9), so an answer that carries the wrong one shows up in a
   // comparison.
   int64_t hostListVersion = 7;
   int64_t configVersion = 8;
   int64_t vmMetadataVersion = 9;

   std::vector<std::string> Calls() {
      // The copy is made under the lock, so the test can walk its result while workers go on
      // noting calls.
      std::lock_guard<std::mutex> hold(lock);
      return calls;
   }
   void ClearCalls() {
      std::lock_guard<std::mutex> hold(lock);
      calls.clear();
   }

   void Start() override {}
   void SetHostId(const std::string& id) override {
      Note("SetHostId " + id);
      hostId = id;
   }
   void GetHostId(std::string& out) override { out = hostId; }
   std::string GetFaultDomainId() override { return faultDomainId; }
   void GetHostList(Pelion::Ref<Csi::HostList>& out) override {
      // A new list for each query, with version and fault domain only; the ids in `listedHosts`
      // are not put into it.
      out = new Csi::HostList();
      out->SetVersion(hostListVersion);
      out->SetFaultDomainId(faultDomainId);
   }
   void GetHostInfoMap(HostInfoMap&) override {}
   int64_t GetHostListVersion() override { return hostListVersion; }
   bool UpdateMembershipList(const Pelion::Ref<Csi::HostList>& list) override {
      Note("UpdateMembershipList");
      // Comes after the note and before the domain changes: a failing update still appears in
      // `Calls` but leaves `faultDomainId` as it was.
      if (serializeFails) {
         throw Pelion::InvalidArgumentException("cannot serialise the host list");
      }
      if (acceptLists) {
         // From here on `GetFaultDomainId` and `GetHostList` report the new domain, while
         // `hostListVersion` keeps the value the test gave it.
         faultDomainId = list->GetFaultDomainId();
      }
      return acceptLists;
   }
   void GetMaster(Pelion::Ref<RemoteHost>& out) override {
      if (!masterId.empty()) {
         out = new FakeRemoteHost(masterId);
      }
   }
   void GetSlaves(RemoteHostMap&) override {}
   void SetVmMetadata(const Pelion::Ref<Csi::VirtualMachineMetadata>& metadata) override {
      Note("SetVmMetadata " + std::to_string(metadata->GetVersion()));
   }
   int64_t GetVmMetadataVersion() override { return vmMetadataVersion; }
   void SetClusterConfig(const Pelion::Ref<Csi::ConfigInfoEx>& config) override {
      Note("SetClusterConfig " + std::to_string(config->GetVersion()));
      // A negative version is how a test asks for a refusal: -1 is noted as "SetClusterConfig -1"
      // and then throws, while 0 passes.
      if (config->GetVersion() < 0) {
         Ostra::ThrowSystemError("refused configuration");
      }
   }
   bool SetKvStore(const Pelion::Ref<Csi::KvStore>&, const std::string& deleteKey,
                   bool isUpdate) override {
      // The quotes keep an empty key visible, as in "SetKvStore '' replace".
      Note("SetKvStore '" + deleteKey + "' " + (isUpdate ? "update" : "replace"));
      return kvStoreAccepted;
   }
   bool SetKey(const std::string&, const std::string&) override { return false; }
   bool GetKey(const std::string&, std::string&) override { return false; }
   bool DeleteKey(const std::string&) override { return false; }
   void WatchKey(const std::string&, const Pelion::Functor<void, const std::string&>&,
                 bool) override {}
   int64_t GetClusterConfigVersion() override { return configVersion; }
   bool GetHostInfo(const std::string& id, Pelion::Ref<Csi::HostInfo>& out) override {
      // `ListHost` may insert from another thread during the lookup. An unknown id returns false
      // and leaves `out` unassigned.
      std::lock_guard<std::mutex> hold(lock);
      if (listedHosts.count(id) == 0) {
         return false;
      }
      out = new Csi::HostInfo();
      out->SetHostId(id);
      return true;
   }
   void ListHost(const std::string& id) {
      std::lock_guard<std::mutex> hold(lock);
      listedHosts.insert(id);
   }
   void GetIsolationAddresses(std::set<std::string>&) override {}
   void SetIsolationAddresses(const QorRuvo::ClusterAdvancedSettings&) override {}
   bool IsIsolated() override { return false; }
   bool AllSlavesLive() override { return true; }
   bool HasPartitionedOrIsolatedSlave() override { return false; }
   bool HasQuorum() override { return true; }
   void SetElectionCandidacy(bool) override {}
   void ForceMaster() override {}
   void SetElectionTestFlag() override {}

private:
   // Takes `lock` itself, and the mutex is not recursive, so a method must not call this while
   // holding it.
   void Note(const std::string& call) {
      std::lock_guard<std::mutex> hold(lock);
      calls.push_back(call);
   }

   std::mutex lock;
   std::vector<std::string> calls;
};

} // namespace KelServiceTest
