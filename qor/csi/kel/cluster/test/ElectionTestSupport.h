// What the election's tests share: host lists, a recording owner, inventory and event poster,
// and one election host on the in-memory network.
#pragma once

#include "pelion/core/Clock.h"
#include "pelion/core/ObjectImpl.h"
#include "qor/csi/kel/cluster/ClusterElection.h"
#include "qor/csi/kel/cluster/ClusterHostList.h"
#include "qor/csi/kel/cluster/test/MemoryElectionNetwork.h"
#include "qor/csi/kel/cluster/test/RecordingMsgConnection.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace KelElectionTest {

using Csi::Cluster::ClusterElection;
using Pelion::Ref;

// The forked test child's manual clock, installed for the rest of its life: pool work still
// winding down after a test's scope may read the clock.
inline Pelion::System::Testing::ManualClock& ChildClock() {
   static Pelion::System::Testing::ManualClock clock;
   static Pelion::System::ScopedMonotonicClock use(clock);
   return clock;
}

struct HostSpec {
   std::string id;
   std::vector<std::string> ips;
   std::string thumbprint = "AA:BB";
};

inline Ref<Csi::Cluster::ClusterHostList> MakeHostList(const std::vector<HostSpec>& hosts,
                                                       const std::string& faultDomain = "domain-1",
                                                       int64_t version = 7) {
   Ref<Csi::HostList> list = new Csi::HostList();
   list->SetFaultDomainId(faultDomain);
   list->SetVersion(version);
   for (const HostSpec& spec : hosts) {
      Ref<Csi::HostInfo> host = new Csi::HostInfo();
      host->SetHostId(spec.id);
      host->SetHostName(spec.id + ".example");
      host->SetSslThumbprint(spec.thumbprint);
      host->GetIpAddress()->GetElements() = spec.ips;
      list->GetHost()->Append(host.Get());
   }
   Ref<Csi::Cluster::ClusterHostList> out;
   Csi::Cluster::ClusterHostList::Build(*list, "<hostList/>", out);
   return out;
}

class TestMaster : public Csi::Cluster::ClusterMaster {
public:
   explicit TestMaster(const std::string& hostId) : ClusterMaster(nullptr, hostId) {}
};

class TestMasterWith : public Csi::Cluster::ClusterMaster {
public:
   TestMasterWith(const Ref<MsgConnection>& connection, const std::string& hostId)
       : ClusterMaster(connection, hostId) {}
};

// Records what the election tells its owner; answers from settable values.
class FakeOwner : public Csi::Cluster::ClusterElectionOwner {
public:
   struct Change {
      uint64_t electionId;
      uint32_t state;
      uint64_t at;
      bool hasMaster;
   };

   void ElectionStateChanged(uint64_t electionId, uint32_t state,
                             const Ref<Csi::Cluster::ClusterMaster>& master) override {
      std::lock_guard<std::mutex> hold(mutex);
      changes.push_back({electionId, state, Pelion::System::GetMonotonicTime(), bool(master)});
      changed.notify_all();
   }
   bool IsIsolated() override { return isolated; }
   void ClearIsolation() override {
      ++isolationClears;
      if (onDatagram) {
         onDatagram();
      }
   }
   bool ConnectToMaster(const std::string& address, int32_t port, uint64_t electionId,
                        const std::string& masterHostId,
                        Ref<Csi::Cluster::ClusterMaster>& master) override {
      std::lock_guard<std::mutex> hold(mutex);
      connects.push_back(masterHostId + "@" + address + ":" + std::to_string(port) + "#" +
                         std::to_string(electionId));
      if (!connectSucceeds) {
         return false;
      }
      master = new TestMaster(masterHostId);
      return true;
   }
   void AddBadIP(const std::string& address, int32_t reason) override {
      std::lock_guard<std::mutex> hold(mutex);
      badIps[address] = reason;
   }
   void RemoveBadIP(const std::string& address, int32_t reason) override {
      std::lock_guard<std::mutex> hold(mutex);
      if (badIps.count(address) != 0 && badIps[address] == reason) {
         badIps.erase(address);
      }
   }
   bool IsBadIP(const std::string& address, int32_t& reason) override {
      if (onSenderCheck) {
         onSenderCheck();
      }
      std::lock_guard<std::mutex> hold(mutex);
      const auto found = badIps.find(address);
      if (found == badIps.end()) {
         return false;
      }
      reason = found->second;
      return true;
   }
   bool VerifyHost(MsgConnection&) override { return verifyHostAnswer; }

   std::vector<Change> Changes() {
      std::lock_guard<std::mutex> hold(mutex);
      return changes;
   }
   // The states entered, in order.
   std::vector<uint32_t> States() {
      std::vector<uint32_t> states;
      for (const Change& change : Changes()) {
         states.push_back(change.state);
      }
      return states;
   }
   uint32_t LastState() {
      std::lock_guard<std::mutex> hold(mutex);
      return changes.empty() ? ClusterElection::kUninitialized : changes.back().state;
   }
   std::vector<std::string> Connects() {
      std::lock_guard<std::mutex> hold(mutex);
      return connects;
   }
   // True once the election entered `state` (real time bound, for tests off the network).
   bool WaitForState(uint32_t state, std::chrono::milliseconds timeout) {
      std::unique_lock<std::mutex> hold(mutex);
      return changed.wait_for(hold, timeout,
                              [&] { return !changes.empty() && changes.back().state == state; });
   }

   std::atomic<bool> isolated{false};
   std::atomic<int> isolationClears{0};
   std::atomic<bool> connectSucceeds{true};
   std::atomic<bool> verifyHostAnswer{true};
   // Run on the election's thread, set before it starts: for each datagram Startup acts on,
   // and for each sender checked while a datagram is read.
   std::function<void()> onDatagram;
   std::function<void()> onSenderCheck;

private:
   std::mutex mutex;
   std::condition_variable changed;
   std::vector<Change> changes;
   std::vector<std::string> connects;
   std::map<std::string, int32_t> badIps;
};

class FakeInventory : public Csi::Cluster::ClusterElectionInventory {
public:
   uint32_t GetLocalAccessibleDatastoreCount() override { return datastores; }
   bool ConfigureFirewall(bool open, int32_t, int32_t) override {
      if (firewallThrows) {
         throw std::runtime_error("firewall helper crashed");
      }
      ++(open ? opens : closes);
      return open ? openSucceeds.load() : true;
   }

   std::atomic<uint32_t> datastores{1};
   std::atomic<bool> openSucceeds{true};
   // Something from outside the core exception types escapes the firewall's configuration.
   std::atomic<bool> firewallThrows{false};
   std::atomic<int> opens{0};
   std::atomic<int> closes{0};
};

class RecordingPoster : public Csi::Cluster::ElectionEventPoster {
public:
   void PostElectionEvent(const Csi::Cluster::ElectionEvent& event) override {
      std::lock_guard<std::mutex> hold(mutex);
      posted.push_back(event.typeId + " " + event.severity + " " + event.argumentKey + "=" +
                       event.argumentValue + (event.clearHost ? " (no host)" : ""));
      changed.notify_all();
   }
   std::vector<std::string> Posted() {
      std::lock_guard<std::mutex> hold(mutex);
      return posted;
   }
   bool WaitForCount(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
      std::unique_lock<std::mutex> hold(mutex);
      return changed.wait_for(hold, timeout, [&] { return posted.size() >= count; });
   }

private:
   std::mutex mutex;
   std::condition_variable changed;
   std::vector<std::string> posted;
};

using MsgTest::RecordingConnection;

// An election datagram as anyone can build one from a captured datagram: the domain and the
// host-list version of MakeHostList's lists.
inline std::string DatagramBytes(uint32_t type, const std::string& hostId, uint32_t tcpPort,
                                 uint64_t goodness = 0, uint32_t timeLeft = 0,
                                 uint64_t electionId = 0) {
   Csi::Cluster::ElectionDatagram datagram;
   datagram.SetType(type);
   datagram.SetBuildNumber(Csi::Cluster::kElectionBuildNumber);
   datagram.SetFaultDomainId("domain-1");
   datagram.SetHostId(hostId);
   datagram.SetTcpPort(tcpPort);
   datagram.SetGoodness(goodness);
   datagram.SetTimeLeft(timeLeft);
   datagram.SetElectionId(electionId);
   datagram.SetVersion(0, 7);
   return std::string(reinterpret_cast<const char*>(datagram.Data()),
                      Csi::Cluster::kElectionMsgSize);
}

// Settings with a fixed TCP port, so that connects are easy to read.
inline Csi::Cluster::ClusterElectionSettings TestSettings() {
   Csi::Cluster::ClusterElectionSettings settings;
   settings.tcpPort = 8182;
   return settings;
}

// One host: its election with fakes around it, on `transport`.
struct ElectionHost {
   ElectionHost(const Ref<Csi::Cluster::ElectionTransport>& transport,
                const Ref<Csi::Cluster::ClusterHostList>& hostList, const std::string& hostId,
                uint32_t datastores,
                const Csi::Cluster::ClusterElectionSettings& settings = TestSettings())
       : election(
             new ClusterElection(settings, owner, inventory, events, hostList, hostId, transport)) {
      inventory.datastores = datastores;
      election->Init();
   }
   ~ElectionHost() { election->Stop(); }
   ElectionHost(const ElectionHost&) = delete;
   ElectionHost& operator=(const ElectionHost&) = delete;

   // What the cluster manager does once its host is set up: goodness known, TCP listening,
   // host agent connected; then the loop starts.
   void StartReady() {
      election->UpdateGoodness();
      election->ClearUninitializedReason(ClusterElection::kReasonTcpSockets);
      election->HostAgentConnectionChanged(true);
      election->Start();
   }

   FakeOwner owner;
   FakeInventory inventory;
   RecordingPoster events;
   Ref<ClusterElection> election;
};

} // namespace KelElectionTest
