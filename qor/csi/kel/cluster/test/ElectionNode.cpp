// One host of the multi-agent election test: the election alone with the message layer over
// TLS, as the cluster manager would drive it. A slave connects to its master and counts its
// heartbeats; a master sends one heartbeat a second to every slave; peers are checked by
// thumbprint; the host is never isolated. Each state change is printed as
// "STATE <host id> <state> <election id>".
//    kel_election_node <kel.cfg> <tls folder> <host list file> <host id>
// The host list file has one "<host id> <ip> <thumbprint>" line per host.
#include "ostra/Registration.h"
#include "pelion/core/Config.h"
#include "pelion/main/App.h"
#include "pelion/system/ThreadHooks.h"
#include "qor/common/QorCommon.h"
#include "qor/common/QorThreadData.h"
#include "qor/csi/kel/cluster/ClusterElection.h"
#include "qor/csi/kel/cluster/MasterSlaveMessages.h"
#include "qor/csi/kel/cluster/test/ElectionTestSupport.h"
#include "qor/csi/kel/msgLib/MsgLib.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unistd.h>

namespace {

using Csi::Cluster::ClusterElection;
using Csi::Cluster::KEL_MS_HEARTBEAT_MSG;
using Pelion::Ref;

// How long a bad-IP mark lasts.
constexpr uint64_t kBadIpLifeUs = 20000000;

// The election calls this class back for whatever it needs from its host. The callbacks can run on
// other threads than the main loop, so one mutex guards the role, the master and the bad-IP table.
// The host id and thumbprints never change after construction and are read without it.
class NodeOwner : public Csi::Cluster::ClusterElectionOwner {
public:
   NodeOwner(const std::string& hostId, std::map<std::string, std::string> thumbprints)
       : hostId(hostId), thumbprints(std::move(thumbprints)) {
      for (const auto& [id, thumbprint] : this->thumbprints) {
         trusted.insert(thumbprint);
      }
   }

   // Runs on each state change. The role is kept as a plain flag so that the main loop can poll it
   // without calling into the election.
   void ElectionStateChanged(uint64_t electionId, uint32_t state,
                             const Ref<Csi::Cluster::ClusterMaster>& master) override {
      std::printf("STATE %s %s %llu\n", hostId.c_str(),
                  ClusterElection::GetStateName(state).c_str(),
                  static_cast<unsigned long long>(electionId));
      // Output to a pipe or file is block buffered, so without the flush a process reading the
      // STATE lines would see them late.
      std::fflush(stdout);
      std::lock_guard<std::mutex> hold(mutex);
      isMaster = state == ClusterElection::kMaster;
      // Holding this reference keeps the current master object alive until the next state change
      // replaces it, possibly with null.
      this->master = master;
   }
   bool IsIsolated() override { return false; }
   void ClearIsolation() override {}
   // Called when this host has to follow another one. False means there is no connection and
   // leaves out untouched; out is set only once the connection is up and reading.
   bool ConnectToMaster(const std::string& address, int32_t port, uint64_t,
                        const std::string& masterHostId,
                        Ref<Csi::Cluster::ClusterMaster>& out) override {
      // A host id absent from the list has no thumbprint to check against, so no connection is
      // tried.
      const auto found = thumbprints.find(masterHostId);
      if (found == thumbprints.end()) {
         return false;
      }
      // The callback gets its own reference, so the election is still alive whenever the
      // connection ends and MasterShutdown is called.
      Ref<ClusterElection> notify = election;
      Ref<MsgConnection> connection;
      try {
         MsgLib::Connect(
             masterHostId, found->second, address, port, 5000,
             [notify](MsgConnection*) { notify->MasterShutdown(); }, connection);
         connection->AsyncRead();
      } catch (const std::exception& e) {
         std::printf("CONNECT %s failed: %s\n", hostId.c_str(), e.what());
         std::fflush(stdout);
         return false;
      }
      out = new KelElectionTest::TestMasterWith(connection, masterHostId);
      return true;
   }
   // One mark is kept per address: marking it again overwrites the reason and restarts the
   // lifetime. An address marked at clock value 5000000 expires at 25000000.
   void AddBadIP(const std::string& address, int32_t reason) override {
      std::lock_guard<std::mutex> hold(mutex);
      badIps[address] = {reason, Pelion::System::GetMonotonicTime() + kBadIpLifeUs};
   }
   // Lifts the mark only if it still carries the same reason, so clearing one problem does not
   // hide a later, different one.
   void RemoveBadIP(const std::string& address, int32_t reason) override {
      std::lock_guard<std::mutex> hold(mutex);
      const auto found = badIps.find(address);
      if (found != badIps.end() && found->second.first == reason) {
         badIps.erase(found);
      }
   }
   bool IsBadIP(const std::string& address, int32_t& reason) override {
      std::lock_guard<std::mutex> hold(mutex);
      const auto found = badIps.find(address);
      if (found == badIps.end()) {
         return false;
      }
      // Expired marks are dropped here, on lookup, as no timer removes them. A mark is already
      // over at the exact expiry time, and reason is written only when true is returned.
      if (found->second.second <= Pelion::System::GetMonotonicTime()) {
         badIps.erase(found);
         return false;
      }
      reason = found->second.first;
      return true;
   }
   // Accepts a peer whose certificate thumbprint belongs to any listed host, without tying it to a
   // particular host id. A connection without binding info is refused.
   bool VerifyHost(MsgConnection& connection) override {
      Ref<Pelion::System::SSLBindingInfo> binding;
      connection.GetSSLBindingInfo(binding);
      return binding && trusted.count(binding->GetThumbprint()) != 0;
   }

   bool IsMaster() {
      std::lock_guard<std::mutex> hold(mutex);
      return isMaster;
   }

   // Must be set before the election starts, because ConnectToMaster copies it for its shutdown
   // callback.
   Ref<ClusterElection> election;

private:
   const std::string hostId;
   const std::map<std::string, std::string> thumbprints;
   std::set<std::string> trusted;
   std::mutex mutex;
   bool isMaster = false;
   Ref<Csi::Cluster::ClusterMaster> master;
   std::map<std::string, std::pair<int32_t, uint64_t>> badIps;
};

// The connections of this host's slaves, while it accepts them.
class Slaves {
public:
   void Add(MsgConnection* connection) {
      std::lock_guard<std::mutex> hold(mutex);
      connections.insert(Ref<MsgConnection>(connection));
   }
   void Remove(MsgConnection* connection) {
      std::lock_guard<std::mutex> hold(mutex);
      // Erasing an absent connection does nothing, so a failed write and the dead callback may
      // both remove the same one.
      connections.erase(Ref<MsgConnection>(connection));
   }
   void Heartbeat() {
      // Sends from a copy, outside the lock: Remove takes the same non-recursive mutex and would
      // deadlock otherwise. The copy also keeps the connections alive and the iteration valid
      // while entries are erased.
      std::set<Ref<MsgConnection>> all;
      {
         std::lock_guard<std::mutex> hold(mutex);
         all = connections;
      }
      for (const Ref<MsgConnection>& connection : all) {
         try {
            connection->AsyncWrite(new MsgLib::Msg(0, KEL_MS_HEARTBEAT_MSG));
         } catch (const std::exception&) {
            Remove(connection.Get());
         }
      }
   }

private:
   std::mutex mutex;
   std::set<Ref<MsgConnection>> connections;
};

} // namespace

int main(int argc, char** argv) {
   if (argc != 5) {
      std::fprintf(stderr, "usage: %s kel.cfg tls-folder host-list host-id\n", argv[0]);
      return 2;
   }
   // Writing to a socket the peer has closed would otherwise kill the process; ignored, it becomes
   // an ordinary write error.
   signal(SIGPIPE, SIG_IGN);
   Pelion::System::AddThreadHooks(QorThreadData::Create, QorThreadData::Destroy);
   Ref<Pelion::Service::Config> defaults;
   Pelion::Service::CreateScratchConfig(defaults);
   Pelion::Service::InitAppFromFile(defaults.Get(), argv[1]);
   Ostra::InitTypes();
   Qord_InitSSL(argv[2]);
   Qord_InitSSLContexts();
   MsgLib::Init(true);
   MsgLib::Start();

   std::vector<KelElectionTest::HostSpec> specs;
   std::map<std::string, std::string> thumbprints;
   std::ifstream list(argv[3]);
   std::string id;
   std::string ip;
   std::string thumbprint;
   // Reads by whitespace, not by line, and stops at the first incomplete group of three. If an id
   // is repeated, the map keeps its last thumbprint while specs gets both entries.
   while (list >> id >> ip >> thumbprint) {
      specs.push_back({id, {ip}, thumbprint});
      thumbprints[id] = thumbprint;
   }
   const std::string hostId = argv[4];

   Csi::Cluster::ClusterElectionSettings settings;
   settings.Read();
   NodeOwner owner(hostId, thumbprints);
   KelElectionTest::FakeInventory inventory;
   KelElectionTest::RecordingPoster events;
   Ref<Csi::Cluster::ElectionTransport> udp;
   Csi::Cluster::CreateUdpElectionTransport(udp);
   Ref<ClusterElection> election(new ClusterElection(
       settings, owner, inventory, events, KelElectionTest::MakeHostList(specs), hostId, udp));
   owner.election = election;
   election->Init();
   // Each heartbeat from the master restarts the slave's timeout.
   MsgLib::RegisterMsgTypeListener(KEL_MS_HEARTBEAT_MSG, [election](MsgConnection*, MsgLib::Msg*) {
      election->ResetSlaveTimeout();
   });

   auto slaves = std::make_shared<Slaves>();
   uint32_t port = uint32_t(settings.tcpPort);
   Ref<MsgLib::Acceptor> acceptor;
   MsgLib::CreateAcceptor(
       "", port,
       [slaves](MsgLib::Acceptor*, MsgConnection* connection, MsgLib::DeadCallback& dead) {
          slaves->Add(connection);
          // Set for each accepted connection, so that a slave that goes away leaves the heartbeat
          // list.
          dead = [slaves](MsgConnection* gone) { slaves->Remove(gone); };
       },
       MsgLib::HostAddressCheck(), acceptor);

   election->UpdateGoodness();
   // Cleared only now that the acceptor exists, so the election does not start before slaves can
   // connect.
   election->ClearUninitializedReason(ClusterElection::kReasonTcpSockets);
   election->HostAgentConnectionChanged(true);
   election->Start();
   for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      // The role is polled, so a new master may send its first heartbeat up to about a second
      // late. The loop never ends; the process runs until it is killed.
      if (owner.IsMaster()) {
         slaves->Heartbeat();
      }
   }
}
