// What the cluster manager's tests share: a recording connection, election and inventory, host
// lists, message frames, and a forked child with the application, a scratch configuration
// directory, the notification lists and the manual clock.
#pragma once

#include "gen/csi/HostInfo.h"
#include "gen/csi/HostList.h"
#include "pelion/core/Exception.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/StringWriter.h"
#include "qor/common/QorDirectories.h"
#include "qor/common/QorXml.h"
#include "qor/common/test/ManualWorkItems.h"
#include "qor/common/test/QorAppTestSupport.h"
#include "qor/csi/kel/cluster/ClusterInventory.h"
#include "qor/csi/kel/cluster/ClusterManagerImpl.h"
#include "qor/csi/kel/cluster/LittleEndianBytes.h"
#include "qor/csi/notifications/kelNotification/Notifications.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/LoopbackPort.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ClusterManagerTest {

using Pelion::Ref;

// Answers with the one thumbprint it was built with. FakeConnection makes a new one for each
// GetSSLBindingInfo call that has a thumbprint to give.
class FixedBinding : public Pelion::System::SSLBindingInfo, public Pelion::ObjectImpl {
public:
   explicit FixedBinding(std::string thumbprint) : thumbprint(std::move(thumbprint)) {}
   std::string GetThumbprint() const override { return thumbprint; }

private:
   const std::string thumbprint;
};

// A connection that keeps what is written and counts closes.
class FakeConnection : public MsgConnection, public Pelion::ObjectImpl {
public:
   // An empty thumbprint, the default, stands for a connection without TLS details:
   // GetSSLBindingInfo then yields null instead of a binding with an empty text.
   explicit FakeConnection(std::string address = "127.0.0.9", std::string thumbprint = "")
       : address(std::move(address)), thumbprint(std::move(thumbprint)) {}

   // Nothing goes out. The message is appended under the lock, so that SentTypes can be called
   // from the test's thread while another thread writes.
   void AsyncWrite(const Ref<MsgLib::Msg>& msg) override {
      std::lock_guard<std::mutex> hold(lock);
      sent.push_back(msg);
   }
   // Starts no read, so no incoming message or read error ever comes from this connection; a test
   // has to hand messages to the manager itself.
   void AsyncRead() override {}
   // Shares its counter with Close, so `closes` tells how often the connection was closed but not
   // by which call. A repeated close counts again: one call of each leaves 2.
   void CloseAndWait() override { ++closes; }
   void Close() override { ++closes; }
   bool IsClosed() override { return closes > 0; }
   void SetReadTimeout(int32_t) override {}
   void GetAddr(std::string& out, uint32_t& port) override {
      out = address;
      port = 8182;
   }
   void SetPeerId(const std::string& id) override { peerId = id; }
   std::string GetPeerId() override { return peerId; }
   void GetSSLBindingInfo(Ref<Pelion::System::SSLBindingInfo>& out) override {
      out = thumbprint.empty() ? nullptr : new FixedBinding(thumbprint);
   }

   // Returns the types in the order of writing, as a copy made under the lock, so the caller can
   // compare it while further writes arrive.
   std::vector<uint32_t> SentTypes() {
      std::lock_guard<std::mutex> hold(lock);
      std::vector<uint32_t> types;
      for (const auto& msg : sent) {
         types.push_back(msg->GetType());
      }
      return types;
   }

   const std::string address;
   const std::string thumbprint;
   std::string peerId;
   int closes = 0;
   // Guards `sent` alone; the peer id and the close count are accessed without it.
   std::mutex lock;
   std::vector<Ref<MsgLib::Msg>> sent;
};

// Holds no election: it records what the manager reports, and a test feeds the outcomes by calling
// the manager's ElectionStateChanged. The manager gets it by plain pointer through LoopbackParts,
// so it must outlive the manager.
class FakeElection : public Csi::Cluster::ClusterManagerElection {
public:
   void Start() override {}
   void SetHostId(const std::string&) override {}
   // The reasons are bits of one mask, set here and removed by ClearUninitializedReason. Setting 1
   // and then 4 gives 5, and clearing 1 leaves 4; clearing a bit that isn't set changes nothing.
   void SetUninitializedReason(uint32_t reason) override {
      std::lock_guard<std::mutex> hold(lock);
      reasons |= reason;
   }
   void ClearUninitializedReason(uint32_t reason) override {
      std::lock_guard<std::mutex> hold(lock);
      reasons &= ~reason;
   }
   // Counts the calls and drops the list, so a test can tell that an update came but not what it
   // held.
   void UpdateHostList(const Ref<Csi::Cluster::ClusterHostList>&) override { ++hostLists; }
   // Keeps the last version for each type; a later call replaces the earlier value even when its
   // version is lower.
   void SetVersion(uint32_t type, uint64_t version) override {
      std::lock_guard<std::mutex> hold(lock);
      versions[type] = version;
   }
   // The callback is only stored. The fake never calls it, so a test that wants the manager to
   // hear of a version takes it from here and calls it.
   void SetVersionCallback(const VersionCallback& callback) override {
      std::lock_guard<std::mutex> hold(lock);
      versionCallback = callback;
   }
   void MasterHeartbeat() override { ++heartbeats; }
   void MasterShutdown() override { ++shutdowns; }
   void SetCandidacy(bool) override {}
   void SetForceMaster() override {}
   void SetTestFlag() override {}
   void UpdateGoodness() override { ++goodnessUpdates; }
   void Dump(Pelion::Writer&, const std::string&) override {}

   uint32_t Reasons() {
      std::lock_guard<std::mutex> hold(lock);
      return reasons;
   }

   // Guards `reasons`, `versions` and `versionCallback`. The three atomic counters below need no
   // lock, so a test can poll them while the manager's threads run.
   std::mutex lock;
   uint32_t reasons = 0;
   std::map<uint32_t, uint64_t> versions;
   VersionCallback versionCallback;
   int hostLists = 0;
   std::atomic<int> heartbeats{0};
   std::atomic<int> shutdowns{0};
   std::atomic<int> goodnessUpdates{0};
};

// Records the manager's calls for a test to compare, mostly as short texts or sizes. The one
// query, GetVm, is answered from `vms`, which the test fills beforehand.
class FakeInventory : public Csi::Cluster::ClusterInventory {
public:
   void SetClusterState(uint32_t state) override { clusterStates.push_back(state); }
   void HostStateChanged(const std::string& hostId,
                         const Pelion::Optional<uint32_t>& state) override {
      // State 4 of host-s is kept as "host-s=4" and an unset state as "host-s=none", so that unset
      // can't be mistaken for state 0.
      hostStates.push_back(hostId + "=" +
                           (state.IsSet() ? std::to_string(state.GetValue()) : "none"));
   }
   void UpdateHostSslThumbprints(const std::set<std::string>& add,
                                 const std::set<std::string>& remove) override {
      // Both sets are replaced on each call, so a test sees the last update and not the sum of
      // them.
      added = add;
      removed = remove;
   }
   void UpdateVmCompatibility(const Csi::VmCompatMatrix*,
                              const VmMetadataUtils::QuickDictionary& dictionary) override {
      compatibilityUpdates.push_back(dictionary.vmNames.size());
   }
   void UpdateVmCompatibilityPartial(const Csi::VmCompatMatrix*,
                                     const Ostra::DataArray<Csi::DictionaryEntry>* deletedVms,
                                     const Ostra::DataArray<Csi::DictionaryEntry>*,
                                     const VmMetadataUtils::QuickDictionary&) override {
      // Keeps the number of deleted VMs. A null array counts as 0, the same as an empty one.
      partialCompatibilityUpdates.push_back(deletedVms != nullptr ? deletedVms->GetLength() : 0);
   }
   void PartitionedHostPowerOnList(
       const Ref<Csi::Cluster::PartitionedHostStateChange>& change) override {
      powerOnLists.push_back(change->hostId);
   }
   void UnreachableHostPowerOnList(
       const Ref<Csi::Cluster::PartitionedHostStateChange>& change) override {
      unreachablePowerOnLists.push_back(change->hostId);
   }
   void DatastoreUnlockedLocally(const std::string& path) override {
      std::lock_guard<std::mutex> hold(lock);
      unlockedLocally.push_back(path);
   }
   // The datastore calls below, one text each, in order.
   void UpdateDatastoreLockStatus(
       const std::map<std::string, Csi::Cluster::ClusterManager::LockState>& states) override {
      // Gives, for instance, "locks /a=1 /b=2". The map is sorted by path, so the text doesn't
      // depend on the order in which the states were added; an empty map leaves just "locks".
      std::string text = "locks";
      for (const auto& [path, state] : states) {
         text += " " + path + "=" + std::to_string(int(state));
      }
      datastoreCalls.push_back(text);
   }
   void InitProtectedVmList(const std::string& path,
                            const std::vector<Csi::Cluster::ProtectedVmRecord>& vms) override {
      // Gives, for instance, "init /ds a:100 b:unset". The VMs stay in the order of the vector,
      // unlike the sorted sets of the calls below, and "unset" keeps a missing reservation apart
      // from one of 0.
      std::string text = "init " + path;
      for (const auto& vm : vms) {
         text += " " + vm.cfgPath + ":" +
                 (vm.memReservation.IsSet() ? std::to_string(*vm.memReservation) : "unset");
      }
      datastoreCalls.push_back(text);
   }
   void SetVmsDesiredProtection(const std::set<std::string>& paths, bool value) override {
      datastoreCalls.push_back(Joined(value ? "desired+" : "desired-", paths));
   }
   void AddProtectedVms(const std::set<std::string>& paths) override {
      datastoreCalls.push_back(Joined("protected", paths));
   }
   void UnprotectVms(const std::set<std::string>& paths) override {
      datastoreCalls.push_back(Joined("unprotected", paths));
   }
   // Copies the settings out under the lock. For an unknown path it returns false and leaves `out`
   // as it was.
   bool GetVm(const std::string& cfgPath, Csi::Cluster::InventoryVmSettings& out) override {
      std::lock_guard<std::mutex> hold(lock);
      const auto found = vms.find(cfgPath);
      if (found == vms.end()) {
         return false;
      }
      out = found->second;
      return true;
   }
   void RequestStateBackup() override { ++stateBackups; }
   // Puts a space before each path, so "protected" with the paths /a and /b gives "protected /a
   // /b". The set's sorted order makes the text predictable, and an empty set gives the word
   // alone.
   static std::string Joined(std::string text, const std::set<std::string>& paths) {
      for (const std::string& path : paths) {
         text += " " + path;
      }
      return text;
   }

   std::vector<uint32_t> clusterStates;
   std::vector<std::string> hostStates;
   std::set<std::string> added;
   std::set<std::string> removed;
   std::vector<std::string> powerOnLists;
   std::vector<std::string> unreachablePowerOnLists;
   std::vector<size_t> compatibilityUpdates;
   // Guards `unlockedLocally` and `vms`; the other lists are filled without it.
   std::mutex lock;
   std::vector<std::string> unlockedLocally;
   std::vector<size_t> partialCompatibilityUpdates;
   // One list for all five kinds of call, so a test can also check their order relative to each
   // other, such as "init" before "protected".
   std::vector<std::string> datastoreCalls;
   // What GetVm answers, under `lock`.
   std::map<std::string, Csi::Cluster::InventoryVmSettings> vms;
   std::atomic<int> stateBackups{0};
};

inline Ref<Csi::HostInfo> Host(const std::string& id, const std::string& thumbprint,
                               const std::string& ip) {
   Ref<Csi::HostInfo> host = new Csi::HostInfo();
   host->SetHostId(id);
   host->SetHostName(id + ".example");
   host->SetSslThumbprint(thumbprint);
   // Replaces the whole address list, so the host has exactly this one address.
   host->GetIpAddress()->GetElements() = {ip};
   return host;
}

inline Ref<Csi::HostList> List(const std::string& domain, int64_t version,
                               const std::vector<Ref<Csi::HostInfo>>& hosts) {
   Ref<Csi::HostList> list = new Csi::HostList();
   list->SetFaultDomainId(domain);
   list->SetVersion(version);
   for (const auto& host : hosts) {
      list->GetHost()->Append(host.Get());
   }
   return list;
}

// A hello of `hostId` for the election `electionId`, without UUID.
inline Ref<MsgLib::Msg> Hello(const std::string& hostId, uint64_t electionId) {
   // The body is 32 fixed bytes and then the host id: the election id at 0, the id's length at 28,
   // the id itself from 32. For "host-s" that is a body of 38 bytes with the length 6. The message
   // type is 0.
   Ref<MsgLib::Msg> msg = new MsgLib::Msg(uint32_t(32 + hostId.size()), 0);
   auto* body = reinterpret_cast<uint8_t*>(msg->GetBody());
   // Bytes 8 to 27 are not written below, so this is what gives them a known value.
   std::fill(body, body + msg->GetBodyLength(), 0);
   Csi::Cluster::StoreLE64(body, electionId);
   Csi::Cluster::StoreLE32(body + 28, uint32_t(hostId.size()));
   // No terminating zero is copied; the length at 28 is what tells where the id ends.
   hostId.copy(reinterpret_cast<char*>(body + 32), hostId.size());
   return msg;
}

inline Ref<MsgLib::Msg> Message(uint32_t type, uint32_t bodyLength) {
   // The constructor takes the body length first and the type second, the reverse of this
   // function's parameters. Both are 32-bit numbers, so swapping them would still compile.
   Ref<MsgLib::Msg> msg = new MsgLib::Msg(bodyLength, type);
   std::fill(msg->GetBody(), msg->GetBody() + bodyLength, 0);
   return msg;
}

// A compressed state file's bytes as the persistence writes them: the u32 length, then the
// zlib stream.
inline std::string CompressedFile(Ostra::Any* object) {
   const std::string xml = QorOstra::SerializeToXml(object, "csi.version.version1", false);
   Ref<Csi::Cluster::KELData> data;
   EXPECT_TRUE(Csi::Cluster::ClusterManagerImpl::Compress(xml, data));
   // Room for the length, which is that of the XML before compression and not of the stream that
   // follows. A length of 300 becomes the bytes 2C 01 00 00.
   std::string bytes(4, '\0');
   Csi::Cluster::StoreLE32(reinterpret_cast<uint8_t*>(bytes.data()), data->GetUncompressedLength());
   // The length is passed because compressed data may contain zero bytes, at which a plain C
   // string would end.
   bytes.append(reinterpret_cast<const char*>(data->GetData()), data->GetLength());
   return bytes;
}

// The settings most tests want: plain connections, a free port for the listener.
inline std::string AgentConfig(const std::string& extra = "") {
   // `extra` goes inside the kel element after the port, so it must be whole elements, such as
   // "<QuorumTimeout>2</QuorumTimeout>". Each call asks for a port anew, also when InChild uses
   // its default argument.
   return "<kel><useSSL>false</useSSL><tcpPort>" + std::to_string(KelTest::FreeLoopbackPort()) +
          "</tcpPort>" + extra + "</kel>";
}

// The manager's parts: `election`, and the listener on loopback.
inline Csi::Cluster::ClusterManagerParts LoopbackParts(FakeElection& election) {
   Csi::Cluster::ClusterManagerParts parts;
   // Only the address is stored, so the caller keeps the election alive for as long as the manager
   // uses it.
   parts.election = &election;
   parts.listenAddress = "127.0.0.1";
   return parts;
}

// The child's world: configuration directory, notification lists, manual clock, the fakes
// and a cluster manager that `Make` initialises.
struct World {
   explicit World(const KelTest::ScratchDirectory& configDir) : dir(configDir) {
      Qord_SetConfigDirectory(dir.Path());
      Csi::Notifications::Init();
      // The inventory is registered globally and by plain pointer, here in the constructor, so
      // that it is in place before Make creates a manager.
      Csi::Cluster::SetClusterInventory(&inventory);
   }
   // Takes the global pointer back before `inventory` is destroyed, as it would otherwise point to
   // a dead object. InChild leaves its world undestroyed, so this doesn't run there.
   ~World() { Csi::Cluster::SetClusterInventory(nullptr); }

   // Stops after Initialize: setting the host id, the membership list and calling Start are left
   // to the test. A second call replaces `manager` with a new one that shares the same election
   // and inventory.
   Ref<Csi::Cluster::ClusterManagerImpl> Make() {
      manager = new Csi::Cluster::ClusterManagerImpl(LoopbackParts(election));
      manager->Initialize();
      return manager;
   }

   // A reference, so the directory must outlive the world.
   const KelTest::ScratchDirectory& dir;
   CsiTest::ManualWorkItems clock;
   FakeElection election;
   FakeInventory inventory;
   // Declared last, so that its reference is released first when a world is destroyed, while the
   // election the manager points to still exists.
   Ref<Csi::Cluster::ClusterManagerImpl> manager;
};

// Where a scratch folder that stands for a datastore is made: a VM's datastore is its path up
// to the first slash past the length of "/orfs/volumes/", so the folder must sit right under
// /tmp, whatever TMPDIR says.
inline constexpr char kDatastoreBase[] = "/tmp";

// Runs `body` in a forked child with the application started from `config`.
inline void InChild(const std::function<void(World&, KelTest::DefaultLogCapture&)>& body,
                    const std::string& config = AgentConfig()) {
   // Made here, so that this process removes it once the child is done: the child never
   // destroys its world.
   KelTest::ScratchDirectory configDir;
   QorTest::RunInApp(
       [&] {
          // Created before the world, so it also captures what is logged while the world is set
          // up.
          KelTest::DefaultLogCapture log;
          // Never destroyed: the manager is never stopped, as in the agent, so its connections'
          // pool workers may still call it and the fakes after the body, until the child exits.
          World& world = *new World(configDir);
          body(world, log);
       },
       config);
}

} // namespace ClusterManagerTest
