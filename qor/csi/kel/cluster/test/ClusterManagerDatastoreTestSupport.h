// What the cluster manager's datastore tests share: datastore and VM notifications as the
// inventory posts them, a manager of "host-1" in "domain-a", a slave of a loopback master, and
// the protected list as it stands on disk.
#pragma once

#include "qor/csi/kel/cluster/ProtectedListFormat.h"
#include "qor/csi/kel/cluster/test/ClusterManagerTestSupport.h"
#include "qor/csi/kel/msgLib/test/MsgTestSupport.h"
#include "qor/csi/notifications/kelNotification/DsStateChange.h"
#include "qor/csi/notifications/kelNotification/VmStateChange.h"

#include <csignal>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace ClusterManagerTest {

using DsNotification = Csi::Cluster::ClusterManagerImpl::DsNotification;
using VmNotification = Csi::Cluster::ClusterManagerImpl::VmNotification;

// Provides the inputs, managers and disk reader for datastore tests. Changes are wrapped into a
// notification, which Deliver queues on a manager and works off in one main-loop pass on the
// calling thread. MakeHost1 gives a manager without a role; SlaveOfRawMaster takes such a manager
// through connection and election, so that a test can speak to it as its master over a socket.
// AcquireBody and MsgOf build messages for handing straight to ReadComplete, and ListedOnDisk
// reads back what an acquisition or update left in the file.
inline Ref<Csi::Notifications::DsStateChange> DsChange(const std::string& path, int32_t kind,
                                                       int8_t accessible,
                                                       const std::string& mountHost = "") {
   Ref<Csi::Notifications::DsStateChange> change = new Csi::Notifications::DsStateChange();
   change->path = path;
   change->changeType = kind;
   change->accessible = accessible;
   change->host = mountHost;
   return change;
}

// With `complete` set, the manager deletes known local datastores that the list leaves out;
// otherwise only the datastores named are affected.
inline Ref<DsNotification> DsList(const std::vector<Ref<Csi::Notifications::DsStateChange>>& all,
                                  bool complete = false) {
   Ref<DsNotification> notification = new DsNotification();
   for (const auto& change : all) {
      notification->AddChange(change);
   }
   notification->SetCompleteList(complete);
   return notification;
}

// The second value of a pair is 1 for powered on, 0 for powered off and -1 for not told. A
// complete list replaces the manager's whole set of powered-on VMs.
inline Ref<VmNotification> VmList(const std::vector<std::pair<std::string, int8_t>>& vms,
                                  bool complete = false) {
   Ref<VmNotification> notification = new VmNotification();
   for (const auto& [path, poweredOn] : vms) {
      Ref<Csi::Notifications::VmStateChange> change = new Csi::Notifications::VmStateChange();
      change->id = path;
      change->pwrLocalHost = poweredOn;
      notification->AddChange(change);
   }
   notification->SetCompleteList(complete);
   return notification;
}

inline Ref<Csi::HostInfo> HbHost(const std::string& id, const std::string& ip,
                                 const std::vector<std::string>& heartbeatDatastores) {
   Ref<Csi::HostInfo> host = Host(id, "", ip);
   // Replaces the whole list, so an empty argument leaves the host without heartbeat datastores.
   host->GetHeartbeatDatastore()->GetElements() = heartbeatDatastores;
   return host;
}

// "host-1", listed with "host-two" and "host-c" in "domain-a"; host-1 heartbeats on `hb`.
inline Ref<Csi::Cluster::ClusterManagerImpl> MakeHost1(World& world,
                                                       const std::vector<std::string>& hb = {}) {
   Ref<Csi::Cluster::ClusterManagerImpl> manager = world.Make();
   manager->SetHostId("host-1");
   // The list's first entry carries the ID set just above, which makes it this manager's own host.
   manager->UpdateMembershipList(
       List("domain-a", 5,
            {HbHost("host-1", "127.0.0.1", hb), Host("host-two", "", "127.0.0.2"),
             Host("host-c", "", "127.0.0.3")}));
   return manager;
}

// Hands the notification over and lets one main-loop pass work it off.
inline void Deliver(Csi::Cluster::ClusterManagerImpl& manager,
                    Csi::Cluster::ClusterManagerImpl::MainLoopState& loop,
                    const Ref<DsNotification>& notification) {
   // Handle only queues the notification; its effect shows after the pass below. Use the same loop
   // state for all calls on one manager, since it carries data from pass to pass.
   manager.Handle(notification);
   manager.MainLoopIteration(loop, false);
}

inline std::string AcquireBody(const std::string& path, uint32_t instanceId = 41) {
   Csi::Cluster::AcquireDatastoreBody body;
   body.instanceId = instanceId;
   body.path = path;
   std::vector<uint8_t> bytes;
   Csi::Cluster::EncodeAcquireDatastore(body, bytes);
   // The string is a byte container here: built from iterators, it keeps the zero bytes of the
   // encoded body.
   return std::string(bytes.begin(), bytes.end());
}

// The constructor sizes the message for the body, which leaves room for the copy. The length
// excludes the 8-byte frame header, which MsgTest::Frame adds for messages sent over a socket.
inline Ref<MsgLib::Msg> MsgOf(uint32_t type, const std::string& body) {
   Ref<MsgLib::Msg> msg = new MsgLib::Msg(uint32_t(body.size()), type);
   std::copy(body.begin(), body.end(), msg->GetBody());
   return msg;
}

// The manager as the slave of "host-c", a raw loopback peer, after one main-loop pass.
struct SlaveOfRawMaster {
   // Failures are gathered in `ok` because a fatal gtest assertion cannot be used in a
   // constructor; tests must assert it before they use the peer.
   explicit SlaveOfRawMaster(World& world) {
      // Writing to a socket whose other end has closed would otherwise end the process. This holds
      // for the whole process, not just for this object.
      signal(SIGPIPE, SIG_IGN);
      Pelion::Service::GetApp()->GetThreadPool()->EnlistThread();
      MsgLib::Start();
      manager = MakeHost1(world);
      ok = manager->ConnectToMaster("127.0.0.1", int32_t(server.port), 77, "host-c", master);
      // Accepts only after a successful connect; otherwise there may be no connection to wait for.
      peer = ok ? server.Accept() : -1;
      // Takes the 46 bytes the manager sends on connecting off the socket, so that a test's first
      // Receive begins at the next frame.
      ok = peer >= 0 && MsgTest::RawServer::Receive(peer, 46).size() == 46;
      // The election ID 77 and the master object are those of the connect above. The role is in
      // force only after the main-loop pass that follows, which is why the state is checked last.
      manager->ElectionStateChanged(77, Csi::Cluster::kSlave, master);
      manager->MainLoopIteration(loop, false);
      ok = ok && manager->GetElectionState() == Csi::Cluster::kSlave;
   }
   ~SlaveOfRawMaster() {
      if (peer >= 0) {
         close(peer);
      }
   }
   // Frame puts the header in front of the body, so callers pass the body alone.
   void Send(uint32_t type, const std::string& body) const {
      const std::string frame = MsgTest::Frame(type, body);
      ::send(peer, frame.data(), frame.size(), MSG_NOSIGNAL);
   }

   // Declared first, so the server and its port exist when the constructor body connects.
   MsgTest::RawServer server;
   Ref<Csi::Cluster::ClusterManagerImpl> manager;
   // Filled in by ConnectToMaster and then handed to ElectionStateChanged.
   Ref<Csi::Cluster::ClusterMaster> master;
   Csi::Cluster::ClusterManagerImpl::MainLoopState loop;
   int peer = -1;
   bool ok = false;
};

// The valid slots of the protected list on disk: path to memory reservation (-1 unset).
inline std::map<std::string, int64_t> ListedOnDisk(const std::string& list) {
   // Stays empty when the file is missing or holds no valid slot, so a test that must tell these
   // apart has to check for the file itself.
   std::map<std::string, int64_t> listed;
   std::ifstream in(list, std::ios::binary);
   Csi::Cluster::ProtectedListBlock block;
   // The first block is not a slot, so it is read and dropped. A file of three blocks thus yields
   // at most two entries.
   in.read(reinterpret_cast<char*>(block.data()), block.size());
   // Ends at the first incomplete read, so a partial block at the end is ignored.
   while (in.read(reinterpret_cast<char*>(block.data()), block.size())) {
      const Csi::Cluster::ProtectedListSlot slot = Csi::Cluster::DecodeProtectedListSlot(block);
      // Unused slots and those with a wrong checksum are left out. If two valid slots name the
      // same path, the later one wins.
      if (slot.recordValid && slot.checksumMatches) {
         listed[slot.entry.cfgPath] =
             slot.entry.memReservation.IsSet() ? slot.entry.memReservation.GetValue() : -1;
      }
   }
   return listed;
}

} // namespace ClusterManagerTest
