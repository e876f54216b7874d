// State-update messages from byte strings: the bodies of every record class, the envelope's
// checks on the master and the records it queues, stamped with their sender.
#include "qor/csi/kel/inventory/SendToMaster.h"
#include "qor/csi/kel/inventory/test/InventoryTestSupport.h"
#include "qor/csi/kel/inventory/test/RecordingCluster.h"

#include "gen/csi/DictionaryEntry.h"
#include "qor/common/test/QorAppTestSupport.h"
#include "qor/csi/kel/cluster/LittleEndianBytes.h"
#include "qor/csi/kel/msgLib/test/MsgTestSupport.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/Waits.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Csi::Inventory::InventoryManagerImpl;
using Csi::Notifications::DsStateChange;
using Csi::Notifications::HostStateChange;
using Csi::Notifications::VmAppStateChange;
using Csi::Notifications::VmHeartbeatStateChange;
using Csi::Notifications::VmStateChange;
using Pelion::Ref;

// A connection that names its peer.
class PeerConnection : public MsgConnection, public Pelion::ObjectImpl {
public:
   // Only the peer id and the address have meaning here. Reads, writes and closes do nothing,
   // since the tests call the manager's readers directly with a finished message.
   explicit PeerConnection(std::string peerId) : peerId(std::move(peerId)) {}
   void AsyncWrite(const Ref<MsgLib::Msg>&) override {}
   void AsyncRead() override {}
   void CloseAndWait() override {}
   void Close() override {}
   bool IsClosed() override { return false; }
   void SetReadTimeout(int32_t) override {}
   // Fixed, so that the expected log lines can spell out the sender's address and port.
   void GetAddr(std::string& address, uint32_t& port) override {
      address = "127.0.0.9";
      port = 8182;
   }
   void SetPeerId(const std::string& id) override { peerId = id; }
   std::string GetPeerId() override { return peerId; }
   void GetSSLBindingInfo(Ref<Pelion::System::SSLBindingInfo>&) override {}

private:
   std::string peerId;
};

// The cluster manager, for a scope, with a host list of `hosts`, each a registered slave but
// those of `notSlaves`.
class ListedHosts {
public:
   explicit ListedHosts(const std::vector<std::string>& hosts,
                        const std::set<std::string>& notSlaves = {}) {
      for (const std::string& host : hosts) {
         // hostNames is the host list and slaves the registered ones among them. State messages
         // need only the first, reservation requests need both, which is why the two can be set
         // apart.
         cluster->hostNames[host] = host + ".example";
         if (notSlaves.count(host) == 0) {
            cluster->slaves.insert(host);
         }
      }
      Csi::Cluster::ClusterManagerHolder() = cluster.Get();
   }
   // The body runs before the member is released, so the global holder never points at a destroyed
   // cluster manager.
   ~ListedHosts() { Csi::Cluster::ClusterManagerHolder() = nullptr; }
   // Not copyable, because the destructor of a copy would clear the holder while the first object
   // is still in its scope.
   ListedHosts(const ListedHosts&) = delete;
   ListedHosts& operator=(const ListedHosts&) = delete;

private:
   Ref<InventoryTest::RecordingClusterManager> cluster{
       new InventoryTest::RecordingClusterManager()};
};

// A message of `type` whose body is the length field `named` followed by `text`.
Ref<MsgLib::Msg> Message(uint32_t type, const std::string& text, uint32_t named) {
   // The message is sized by the real text plus the four bytes of the length field. named is only
   // written into that field, so the two can be made to disagree for the envelope tests.
   Ref<MsgLib::Msg> msg(new MsgLib::Msg(uint32_t(text.size()) + 4, type));
   Csi::Cluster::StoreLE32(reinterpret_cast<uint8_t*>(msg->GetBody()), named);
   std::copy(text.begin(), text.end(), msg->GetBody() + 4);
   return msg;
}

// The honest form: the length field names the text's true size.
Ref<MsgLib::Msg> Message(uint32_t type, const std::string& text) {
   return Message(type, text, uint32_t(text.size()));
}

template <typename T> std::string Body(const T& change) {
   std::string body;
   change.Serialize(body);
   return body;
}

// Writes a string the way the records do: its byte count, a space, then the bytes with nothing
// after them. S("ab") is "2 ab", and the next field follows at once.
std::string S(const std::string& text) {
   return std::to_string(text.size()) + " " + text;
}

// An unset optional is written as 0 and a set one as 1 and its value. Here the id takes 3 + 20
// bytes, "2 17 1 0" takes 8 and the fifteen unset fields take 2 each: 23 + 8 + 30 = 61. The
// message puts 12 bytes in front of that.
TEST(StateUpdateBody, TheDocumentedVmRecordIs61BytesAndItsMessage73) {
   Ref<VmStateChange> change(new VmStateChange(std::string(20, 'v')));
   change->moId = "17";
   change->pwrState = 0;
   const std::string body = Body(*change);
   EXPECT_EQ(body, "20 " + std::string(20, 'v') + "2 17 1 0" + " 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0");
   EXPECT_EQ(body.size(), 61u);
   const Ref<MsgLib::Msg> msg = Csi::Inventory::MakeStateUpdateMsg(*change);
   const InventoryTest::SentMsg sent = InventoryTest::Decode(*msg);
   EXPECT_EQ(sent.length, 73u);
   EXPECT_EQ(sent.type, 7u);
   EXPECT_EQ(sent.bodyLength, 61u);

   // A removal differs from a state record only in its flag: ten unset fields, then "1 1" for
   // removed, then the last five unset.
   Ref<VmStateChange> removed(new VmStateChange("v"));
   removed->moId = "m";
   removed->removed = Csi::kFlagTrue;
   EXPECT_EQ(Body(*removed), "1 v1 m 0 0 0 0 0 0 0 0 0 0 1 1 0 0 0 0 0");
}

// Every field of every class through the writer and back.
TEST(StateUpdateBody, EveryClassRoundTrips) {
   // Records are compared by writing the copy again and comparing the text, which covers every
   // field the writer puts out. The space in this id shows that strings are read by their length
   // and not up to a blank.
   Ref<VmStateChange> vm(new VmStateChange("/vol/a/vm one.tpx"));
   vm->moId = "vm-12";
   vm->pwrState = 1;
   vm->pwrStateReason = 1;
   vm->ftState = 5;
   vm->ftPairCfg = Csi::TriState<std::string>::Of("/vol/b/pair.tpx");
   vm->vmType = 0;
   vm->isCptFt = Csi::kFlagFalse;
   // A TriState distinguishes a field that is set to null from one never set, and the difference
   // has to survive the trip.
   vm->cleanPwrOff = Csi::TriState<bool>::Null();
   vm->memRes = Csi::TriState<int64_t>::Of(-5);
   // Beyond 32 bits, so a reader using a narrower type would not give this value back.
   vm->cpuRes = Csi::TriState<int64_t>::Of(int64_t(1) << 40);
   vm->overhead = 77;
   vm->removed = Csi::kFlagFalse;
   vm->dvsSwitchMap = std::shared_ptr<const Csi::Inventory::DvsSwitchMap>(
       new Csi::Inventory::DvsSwitchMap{{4000, {"pg 1", "uu-id"}}});
   vm->vnicResInfo =
       std::shared_ptr<const Csi::Inventory::VnicResInfoMap>(new Csi::Inventory::VnicResInfoMap{
           {4000, new Csi::Inventory::VnicReservation("uu-id", 2147483648u, 1)}});
   vm->numCpu = 8u;
   vm->GlintCacheReservation = 256;
   // The keys are pointers to strings, so the map is checked by its text and its size rather than
   // by looking a key up.
   auto inUse = std::make_shared<Csi::Inventory::DatastoresInUseMap>();
   (*inUse)[std::make_shared<Csi::StringKey>("ds-1")] = true;
   (*inUse)[std::make_shared<Csi::StringKey>("ds-2")] = false;
   vm->datastoresInUse = inUse;
   Ref<VmStateChange> vmRead;
   ASSERT_TRUE(VmStateChange::FromString(Body(*vm), vmRead));
   EXPECT_EQ(Body(*vmRead), Body(*vm));
   // 2147483648 is one more than a signed 32-bit integer holds, so it comes back intact only if it
   // is read as unsigned.
   EXPECT_EQ(vmRead->vnicResInfo.GetValue()->at(4000)->reservation, 2147483648u);
   EXPECT_EQ(vmRead->datastoresInUse->size(), 2u);

   Ref<DsStateChange> ds(new DsStateChange("/vol/a", Csi::Notifications::Locked, int32_t(4),
                                           Pelion::Optional<std::string>("/dev/part")));
   ds->kovdMoId = "ds-1";
   ds->accessible = Csi::kFlagFalse;
   Ref<DsStateChange> dsRead;
   ASSERT_TRUE(DsStateChange::FromString(Body(*ds), dsRead));
   EXPECT_EQ(Body(*dsRead), Body(*ds));

   // The host id is not part of the body. It reads back as an empty string, and the receiver fills
   // it in from the connection.
   Ref<HostStateChange> host(new HostStateChange("ignored"));
   host->reservedMem = 1;
   host->unreservedCpu = -2;
   host->capacityIncreased = true;
   host->kovdPort = 443;
   Ref<Csi::Inventory::ProxySwitchInfo> proxy(new Csi::Inventory::ProxySwitchInfo());
   proxy->dvsUuid = "uu-id";
   proxy->numPortsAvailable = 12;
   proxy->pnics = {"vmnic0"};
   host->dvsSwitchInfoMap = Csi::Inventory::DvsSwitchInfoMap{{"sw", proxy}};
   host->ploxaNetworkInfoMap = Csi::Inventory::PloxaNetworkInfoMap{{"net", {"vmnic1", "vmnic2"}}};
   host->version = "8.0.1";
   host->maxVm = Csi::TriState<int32_t>::Null();
   host->maxVCpu = Csi::TriState<int32_t>::Of(64);
   host->inMaintenanceMode = Csi::kFlagTrue;
   Ref<Csi::Inventory::PhysicalNicInfo> nic(new Csi::Inventory::PhysicalNicInfo());
   nic->availableBandwidth = 1000;
   nic->vnics = {"vm-12.4000"};
   host->physicalNicInfoMap = Csi::Inventory::PhysicalNicInfoMap{{"vmnic0", nic}};
   host->GlintFreeCapacity = 9;
   Ref<HostStateChange> hostRead;
   ASSERT_TRUE(HostStateChange::FromString(Body(*host), hostRead));
   EXPECT_EQ(Body(*hostRead), Body(*host));
   EXPECT_EQ(hostRead->hostId, "");

   // An unset optional stands between set ones here, so the fields after it are read correctly
   // only if its 0 is consumed.
   Ref<VmHeartbeatStateChange> heartbeat(new VmHeartbeatStateChange(
       "/vol/a/vm.tpx", Pelion::Optional<int32_t>(3), Csi::kFlagTrue, Pelion::Optional<int32_t>(),
       Pelion::Optional<int32_t>(2), Csi::kFlagFalse));
   Ref<VmHeartbeatStateChange> heartbeatRead;
   ASSERT_TRUE(VmHeartbeatStateChange::FromString(Body(*heartbeat), heartbeatRead));
   EXPECT_EQ(Body(*heartbeatRead), Body(*heartbeat));

   Ref<VmAppStateChange> app(new VmAppStateChange("/vol/a/vm.tpx", Pelion::Optional<int32_t>(2)));
   Ref<VmAppStateChange> appRead;
   ASSERT_TRUE(VmAppStateChange::FromString(Body(*app), appRead));
   EXPECT_EQ(Body(*appRead), Body(*app));
}

TEST(StateUpdateBody, StringsMapsAndFlagsReadAsTheirWriterMeant) {
   KelTest::DefaultLogCapture log;
   // The moId "m" and eleven unset fields. Each body adds the last five itself, so that only the
   // id in front varies.
   const std::string tail = "1 m 0 0 0 0 0 0 0 0 0 0 0";
   Ref<VmStateChange> read;
   // A zero byte cuts the id; 2048 bytes are taken, 2049 refused.
   ASSERT_TRUE(VmStateChange::FromString(S(std::string("ab\0cd", 5)) + tail + " 0 0 0 0 0", read));
   // The length of 5 still covers the bytes after the zero, which are consumed. Otherwise "cd"
   // would be taken for the start of the moId field.
   EXPECT_EQ(read->id, "ab");
   EXPECT_TRUE(VmStateChange::FromString(S(std::string(2048, 'x')) + tail + " 0 0 0 0 0", read));
   EXPECT_FALSE(VmStateChange::FromString(S(std::string(2049, 'x')) + tail + " 0 0 0 0 0", read));
   EXPECT_TRUE(log.Contains("[VmStateChange::FromString] Error deserializing vmId:"));

   // An empty datastore map travels as 0 and comes back absent; empty switch and reservation
   // maps come back set and empty; a set optional without a map travels as unset.
   Ref<VmStateChange> empty(new VmStateChange("v"));
   empty->datastoresInUse = std::make_shared<Csi::Inventory::DatastoresInUseMap>();
   empty->dvsSwitchMap =
       std::shared_ptr<const Csi::Inventory::DvsSwitchMap>(new Csi::Inventory::DvsSwitchMap());
   empty->vnicResInfo = std::shared_ptr<const Csi::Inventory::VnicResInfoMap>();
   // After the empty moId come eleven unset fields, then "1 0" for a switch map that is set and
   // has no entries. The remaining four zeros include the reservation map, whose optional is set
   // but holds a null pointer, and the empty datastore map.
   EXPECT_EQ(Body(*empty), "1 v0  0 0 0 0 0 0 0 0 0 0 0 1 0 0 0 0 0");
   ASSERT_TRUE(VmStateChange::FromString(Body(*empty), read));
   EXPECT_FALSE(read->datastoresInUse);
   ASSERT_TRUE(read->dvsSwitchMap.IsSet());
   EXPECT_TRUE(read->dvsSwitchMap.GetValue()->empty());
   EXPECT_FALSE(read->vnicResInfo.IsSet());

   // A switch type that does not read fails on the next entry's string, or at the end.
   const std::string head = "1 v0 0 0 0 0 0 0 0 0 0 0 0 0 1 ";
   EXPECT_FALSE(VmStateChange::FromString(head + "2 1 1 u 5 x 2 1 u 5 0 0 0 0", read));
   EXPECT_TRUE(log.Contains("[VmStateChange::FromString] Error deserializing vnic reservation "
                            "list, data="));
   // With a single entry no further string follows the unreadable switch type, so the failure
   // shows only in the check at the end of the record, under another message.
   EXPECT_FALSE(VmStateChange::FromString(head + "1 1 1 u 5 x 0 0 0", read));
   EXPECT_TRUE(log.Contains("[VmStateChange::FromString] Error deserializing vm state message:"));

   // A datastore record whose last flag does not read is still a record; one cut earlier is not.
   Ref<DsStateChange> ds;
   // The fields after the path are an unset moId, change type 2, an unset type and an unset device
   // path. The final 1 announces a flag whose value is missing, and the flag then counts as not
   // set.
   EXPECT_TRUE(DsStateChange::FromString("4 /v/a0 2 0 0 1", ds));
   EXPECT_FALSE(Csi::IsFlagSet(ds->accessible));
   // The 1 after the change type announces a datastore type that is not there. That is before the
   // last flag, so the record is refused.
   EXPECT_FALSE(DsStateChange::FromString("4 /v/a0 2 1", ds));
   EXPECT_FALSE(DsStateChange::FromString("4 /v/a0 x", ds));
   EXPECT_TRUE(log.Contains("Invalid input stream: changeType"));
}

// A peer's number outside its enumeration goes no further than the reader.
TEST(StateUpdateBody, ValuesOutsideTheirEnumerationsFailTheRecord) {
   KelTest::DefaultLogCapture log;
   // Each body is well formed except for one number outside its enumeration. The readers belong to
   // different classes, so each case carries a lambda that captures nothing and can be stored as a
   // plain function pointer.
   const struct {
      const char* body;
      bool (*read)(const std::string&);
   } cases[] = {
       {"1 v0 1 3 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0", // pwrState 3
        [](const std::string& t) {
           Ref<VmStateChange> r;
           return VmStateChange::FromString(t, r);
        }},
       {"1 v0 0 0 1 6 0 0 0 0 0 0 0 0 0 0 0 0 0", // ftState 6
        [](const std::string& t) {
           Ref<VmStateChange> r;
           return VmStateChange::FromString(t, r);
        }},
       {"1 v0 0 0 0 0 1 -1 0 0 0 0 0 0 0 0 0 0 0", // vmType -1
        [](const std::string& t) {
           Ref<VmStateChange> r;
           return VmStateChange::FromString(t, r);
        }},
       {"1 v0 0 0 0 0 0 0 0 0 0 0 0 0 1 1 1 1 u 5 2 0 0 0", // switchType 2
        [](const std::string& t) {
           Ref<VmStateChange> r;
           return VmStateChange::FromString(t, r);
        }},
       {"4 /v/a0 10 0 0 0", // changeType 10
        [](const std::string& t) {
           Ref<DsStateChange> r;
           return DsStateChange::FromString(t, r);
        }},
       {"4 /v/a0 2 1 5 0 0", // dsType 5
        [](const std::string& t) {
           Ref<DsStateChange> r;
           return DsStateChange::FromString(t, r);
        }},
       {"1 v 1 4 0 0 0 0", // guestHB 4
        [](const std::string& t) {
           Ref<VmHeartbeatStateChange> r;
           return VmHeartbeatStateChange::FromString(t, r);
        }},
       {"1 v 1 3", // appState 3
        [](const std::string& t) {
           Ref<VmAppStateChange> r;
           return VmAppStateChange::FromString(t, r);
        }},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.body);
      // The log is shared by all cases, so the count is taken before each one. Exactly one more
      // line is expected, and not merely some line.
      const int before = log.Count("is outside its enumeration");
      EXPECT_FALSE(c.read(c.body));
      EXPECT_EQ(log.Count("is outside its enumeration"), before + 1);
   }
}

// The manager is a master but is not connected to its host agent, so nothing takes records off the
// update queue. Its size is therefore the number of records accepted so far. The peer is "host-3",
// a listed host and a registered slave.
class StateUpdateReaderTest : public ::testing::Test {
protected:
   void SetUp() override {
      manager = InventoryTest::MakeManager(agent);
      manager->SetClusterStateForTests(InventoryManagerImpl::kClusterMaster);
   }
   void Read(const Ref<MsgLib::Msg>& msg) { manager->ReadStateUpdate(connection.Get(), msg.Get()); }

   InventoryTest::FakeHostAgent agent;
   InventoryManagerImpl* manager = nullptr;
   ListedHosts listed{{"host-3"}};
   Ref<PeerConnection> connection{new PeerConnection("host-3")};
   KelTest::DefaultLogCapture log;
};

TEST_F(StateUpdateReaderTest, TheEnvelopeIsCheckedBeforeTheBody) {
   // Three bytes cannot hold the four-byte length field, so the message is refused before that
   // field is read.
   Ref<MsgLib::Msg> shortMsg(new MsgLib::Msg(3, 7));
   Read(shortMsg);
   EXPECT_TRUE(log.Contains("Short KELStateUpdateMsg from 127.0.0.9:8182"));
   // The text has 15 bytes, so 19 arrived, while the field names 14 and 18 are expected. The
   // record itself would read well: only the envelope is wrong.
   Read(Message(10, "4 /v/a0 2 0 0 0", 14));
   EXPECT_TRUE(log.Contains("Expected 18 got 19 from 127.0.0.9:8182"));
   // The sum with the four bytes of the field is 4294967299. It has to be formed in more than 32
   // bits: wrapped, it would be 3 and below the size that arrived.
   Read(Message(10, "", 0xFFFFFFFFu));
   EXPECT_TRUE(log.Contains("Expected 4294967299 got 4 from 127.0.0.9:8182"));
   // The envelope is right here, since an empty body matches its named length of 0. The refusal
   // comes from the record's own reader.
   Read(Message(7, ""));
   EXPECT_TRUE(log.Contains("Invalid vm state change data"));
   Read(Message(11, "x"));
   EXPECT_TRUE(log.Contains("Invalid host state change data"));
   EXPECT_EQ(manager->GetUpdateQueue().GetSize(), 0u);

   manager->SetClusterStateForTests(InventoryManagerImpl::kClusterSlave);
   Read(Message(10, "4 /v/a0 2 0 0 0"));
   EXPECT_TRUE(log.Contains("Dropping state message from 127.0.0.9:8182 since I am not a master"));
   EXPECT_EQ(manager->GetUpdateQueue().GetSize(), 0u);

   manager->SetClusterStateForTests(InventoryManagerImpl::kClusterMaster);
   // The same bytes that a slave dropped are taken by a master, so it was the role that had them
   // dropped.
   Read(Message(10, "4 /v/a0 2 0 0 0"));
   EXPECT_EQ(manager->GetUpdateQueue().GetSize(), 1u);
}

// Whom a record is about is the connection's to say, not the body's.
TEST(StateUpdateReaderQueue, RecordsAreStampedWithTheirSender) {
   // Run inside the application so that the update queue works and the records reach the
   // listeners, unlike in the fixture above.
   QorTest::RunInApp([] {
      InventoryTest::FakeHostAgent agent;
      InventoryManagerImpl* manager = InventoryTest::MakeManager(agent);
      manager->SetClusterStateForTests(InventoryManagerImpl::kClusterMaster);
      ASSERT_TRUE(manager->ConnectToHostAgent());
      ListedHosts listed({"host-1", "host-3", "host-4"});
      Ref<InventoryTest::Recorder<HostStateChange>> hosts(
          new InventoryTest::Recorder<HostStateChange>(
              [](const HostStateChange& change) { return change.hostId; }));
      Ref<InventoryTest::Recorder<DsStateChange>> datastores(
          new InventoryTest::Recorder<DsStateChange>(
              [](const DsStateChange& change) { return change.path + "@" + change.host; }));
      // Built under the id "host-1", as a peer might try, and sent from two other hosts. The
      // receiver must name the sender in each case.
      Ref<HostStateChange> spoofed(new HostStateChange("host-1"));
      spoofed->kovdPort = 1;
      for (const char* sender : {"host-3", "host-4"}) {
         Ref<PeerConnection> connection(new PeerConnection(sender));
         manager->ReadStateUpdate(connection.Get(),
                                  Csi::Inventory::MakeStateUpdateMsg(*spoofed).Get());
         manager->ReadStateUpdate(connection.Get(), Message(10, "4 /v/a1 4 ds-1 2 0 0 1 1").Get());
      }
      // Posted behind the four records. Once the flag is raised, they have been applied and the
      // recorders can be read without a further wait.
      KelTest::ThreadTestFlag done;
      manager->Post([&done] { done.Raise(); });
      ASSERT_TRUE(done.WaitFor());
      EXPECT_EQ(hosts->Seen(), (std::vector<std::string>{"host-3", "host-4"}));
      EXPECT_EQ(datastores->Seen(), (std::vector<std::string>{"/v/a@host-3", "/v/a@host-4"}));
      Ref<Csi::Inventory::Host> own;
      manager->GetHost("host-1", own);
      EXPECT_FALSE(own) << "no slave writes another host's record";
      hosts->Leave();
      datastores->Leave();
   });
}

// The entries are written in the order of their ids, although they are given the other way round.
// Fields after a string follow without a gap: "6 host-112345" is the host "host-1" and then the
// time 12345.
TEST(ReservationRequestBody, WritesReadsAndPrintsItsEntries) {
   KelTest::DefaultLogCapture log;
   Ref<Csi::Notifications::VmReservationRequest> request(
       new Csi::Notifications::VmReservationRequest());
   request->vms = {{"/vol/a/b.tpx", 2}, {"/vol/a/a.tpx", 4}};
   request->hostId = "host-1";
   request->issueTime = 12345;
   EXPECT_EQ(Body(*request), "2 12 /vol/a/a.tpx4 12 /vol/a/b.tpx2 6 host-112345");
   EXPECT_EQ(request->GetText(), "hostId=host-1 issueTime=12345 vmId=/vol/a/a.tpx placementType=4 "
                                 "vmId=/vol/a/b.tpx placementType=2");
   Ref<Csi::Notifications::VmReservationRequest> read;
   ASSERT_TRUE(Csi::Notifications::VmReservationRequest::FromString(Body(*request), read));
   EXPECT_EQ(Body(*read), Body(*request));
   // No entries, the host "host-1" and the time 7. A request without VMs is valid.
   EXPECT_TRUE(Csi::Notifications::VmReservationRequest::FromString("0 6 host-17", read));
   EXPECT_TRUE(read->vms.empty());
   // Placement type 5 lies outside the enumeration, and in the next body the time is not a number.
   // Both are refused, but only the first logs an enumeration line, hence the count of 1.
   EXPECT_FALSE(Csi::Notifications::VmReservationRequest::FromString("1 1 v5 6 host-17", read));
   EXPECT_FALSE(Csi::Notifications::VmReservationRequest::FromString("0 6 host-1x", read));
   EXPECT_EQ(log.Count("is outside its enumeration"), 1);
}

// The same order of checks as for state messages, but the lines name the peer by its id instead of
// its address. A wrong host in the body is no reason to refuse the request: it is logged, replaced
// by the sender's, and the request is queued.
TEST_F(StateUpdateReaderTest, AReservationRequestIsCheckedAndNamesItsSender) {
   const char kTag[] = "[InventoryManagerImpl::VmReservationRequestReadComplete] ";
   const auto read = [this](const Ref<MsgLib::Msg>& msg) {
      manager->VmReservationRequestReadComplete(connection.Get(), msg.Get());
   };
   Ref<MsgLib::Msg> shortMsg(new MsgLib::Msg(3, 28));
   read(shortMsg);
   EXPECT_TRUE(log.Contains(std::string(kTag) + "Short KELVmReservationRequestMsg from host-3. "
                                                "Ignore."));
   read(Message(28, ""));
   EXPECT_TRUE(log.Contains(std::string(kTag) + "Invalid VM reservation request data. Ignore."));
   // The text has 11 bytes, so 15 arrived where a named length of 10 promises 14.
   read(Message(28, "0 6 host-37", 10));
   EXPECT_TRUE(log.Contains(std::string(kTag) + "Expected 14 got 15 from host-3. Ignore."));
   EXPECT_EQ(manager->GetUpdateQueue().GetSize(), 0u);

   read(Message(28, "0 6 host-17"));
   EXPECT_TRUE(log.Contains(std::string(kTag) + "Request from host-3 names host host-1; taking "
                                                "the sender's host"));
   EXPECT_EQ(manager->GetUpdateQueue().GetSize(), 1u);

   manager->SetClusterStateForTests(InventoryManagerImpl::kClusterSlave);
   read(Message(28, "0 6 host-37"));
   EXPECT_TRUE(log.Contains(std::string(kTag) + "Dropping VM reservation request message from "
                                                "host-3 since I am not a master"));
   // Still 1: the request sent while a slave was not added to the one accepted before.
   EXPECT_EQ(manager->GetUpdateQueue().GetSize(), 1u);
}

// The reservation manager answers whom the request names: never another host than its sender.
TEST(ReservationRequestQueue, ARequestReachesTheListenersWithItsSender) {
   QorTest::RunInApp([] {
      InventoryTest::FakeHostAgent agent;
      InventoryManagerImpl* manager = InventoryTest::MakeManager(agent);
      manager->SetClusterStateForTests(InventoryManagerImpl::kClusterMaster);
      ASSERT_TRUE(manager->ConnectToHostAgent());
      ListedHosts listed({"host-3"});
      using Csi::Notifications::VmReservationRequest;
      Ref<InventoryTest::Recorder<VmReservationRequest>> seen(
          new InventoryTest::Recorder<VmReservationRequest>(
              [](const VmReservationRequest& request) { return request.GetText(); }));
      Ref<PeerConnection> connection(new PeerConnection("host-3"));
      // One VM "v" with placement type 2, the host "host-1" and the time 7. The listener must see
      // "host-3" in its place. The second request names its sender correctly and goes through with
      // its time 9.
      manager->VmReservationRequestReadComplete(connection.Get(),
                                                Message(28, "1 1 v2 6 host-17").Get());
      manager->VmReservationRequestReadComplete(connection.Get(), Message(28, "0 6 host-39").Get());
      KelTest::ThreadTestFlag done;
      manager->Post([&done] { done.Raise(); });
      ASSERT_TRUE(done.WaitFor());
      EXPECT_EQ(seen->Seen(), (std::vector<std::string>{"hostId=host-3 issueTime=7 vmId=v "
                                                        "placementType=2",
                                                        "hostId=host-3 issueTime=9"}));
      seen->Leave();
   });
}

// From the socket to the readers: a peer's state-update and reservation messages reach the
// update queue only once its hello named it (as the cluster manager does when it takes the
// hello) and only while the host list holds it; a reservation only on a registered slave's
// connection.
TEST(StateUpdateReaderPath, OnlyAHostOfTheListThatSaidHelloIsHeard) {
   // Here the messages travel over a real socket, so the accepted connection's peer id is the only
   // thing the cases change. Type 7 and type 10 are state messages and type 28 is a reservation
   // request.
   MsgTest::RunWithMsgLib(false, [] {
      KelTest::DefaultLogCapture log;
      InventoryTest::FakeHostAgent agent;
      InventoryManagerImpl* manager = InventoryTest::MakeManager(agent);
      manager->SetClusterStateForTests(InventoryManagerImpl::kClusterMaster);
      ListedHosts listed({"host-3", "host-4"}, {"host-4"});
      MsgTest::TestAcceptor acceptor;
      Ref<VmStateChange> vm(new VmStateChange("v"));
      vm->moId = "17";
      vm->pwrState = 0;
      const std::pair<uint32_t, std::string> kMessages[] = {
          {7, Body(*vm)}, {10, "4 /v/a0 2 0 0 0"}, {28, "0 6 host-37"}};
      struct Case {
         const char* name;
         const char* peerId;
         // After "from 127.0.0.1:<port>" for the two state messages; null: both are queued.
         const char* stateLine;
         // After "from <the peer id, or the address and port without one>"; null: queued.
         const char* reservationLine;
      };
      const Case cases[] = {
          {"before its hello", "", " before its hello", " before its hello"},
          {"not in the host list", "host-9", ": host host-9 is not in the host list",
           ": not in the host list"},
          {"a listed host, not a registered slave", "host-4", nullptr,
           ": not the connection of a registered slave"},
          {"a registered slave", "host-3", nullptr, nullptr},
      };
      for (const Case& c : cases) {
         SCOPED_TRACE(c.name);
         log.Clear();
         // The queue does not run, so records from earlier cases stay on it. Each case is measured
         // against the size it starts with.
         const size_t before = manager->GetUpdateQueue().GetSize();
         MsgTest::RawClient client(acceptor.port);
         Ref<MsgConnection> connection = acceptor.accepted->Take();
         ASSERT_TRUE(connection);
         // Stands for the hello. It is set before the client sends anything, so no message is read
         // under an earlier id, and an empty id means that no hello came.
         connection->SetPeerId(c.peerId);
         for (const auto& [type, text] : kMessages) {
            std::string body(4, '\0');
            Csi::Cluster::StoreLE32(reinterpret_cast<uint8_t*>(body.data()), uint32_t(text.size()));
            client.Send(MsgTest::Frame(type, body + text));
         }
         const std::string from = "127.0.0.1:" + std::to_string(client.LocalPort());
         // Two for the state messages and one for the reservation, so the four cases queue 0, 0, 2
         // and 3 records.
         const size_t queued = (c.stateLine == nullptr ? 2 : 0) + (c.reservationLine == nullptr);
         // The reservation is sent last on the connection. Once its line is in the log, the two
         // state messages before it have been dealt with, and their lines can be counted without
         // waiting.
         if (c.reservationLine != nullptr) {
            ASSERT_TRUE(log.WaitFor("Dropping VM reservation request message from " +
                                    (*c.peerId != 0 ? std::string(c.peerId) : from) +
                                    c.reservationLine))
                << log.Text();
         }
         EXPECT_TRUE(KelTest::WaitUntil(
             [&] { return manager->GetUpdateQueue().GetSize() == before + queued; }));
         if (c.stateLine != nullptr) {
            EXPECT_EQ(log.Count("Dropping state message from " + from + c.stateLine), 2);
         }
         // The total must match too: 3, 3, 1 and 0 lines. Any other reason for dropping a message
         // would show up here.
         EXPECT_EQ(log.Count("Dropping"),
                   (c.stateLine != nullptr ? 2 : 0) + (c.reservationLine != nullptr))
             << log.Text();
      }
   });
}

// A listed slave sending faster than the master applies (here the update queue does not run
// until the end): what its messages hold on the queue stops at its share, past which its
// connection is closed with a line, while another slave's messages still go on the queue; once
// the queue runs, every share is given back.
TEST(StateUpdateReaderPath, ASlavePastItsShareOfTheQueueIsClosed) {
   struct Case {
      uint32_t type;
      // A record the reader takes, padded: the reader does not look past its fields.
      std::string text;
   };
   const Case cases[] = {{10, "4 /v/a0 2 0 0 0" + std::string(64 * 1024, ' ')},
                         {28, "0 6 host-3 0" + std::string(64 * 1024, ' ')}};
   for (const Case& c : cases) {
      SCOPED_TRACE(c.type);
      // Each message type gets a fresh manager, so the second one starts with an empty queue and
      // no share in use.
      MsgTest::RunWithMsgLib(false, [&c] {
         KelTest::DefaultLogCapture log;
         InventoryTest::FakeHostAgent agent;
         InventoryManagerImpl* manager = InventoryTest::MakeManager(agent);
         manager->SetClusterStateForTests(InventoryManagerImpl::kClusterMaster);
         ListedHosts listed({"host-3", "host-4"});
         MsgTest::TestAcceptor acceptor;
         const std::string& text = c.text;
         std::string body(4, '\0');
         Csi::Cluster::StoreLE32(reinterpret_cast<uint8_t*>(body.data()), uint32_t(text.size()));
         const std::string frame = MsgTest::Frame(c.type, body + text);
         // What a message is charged is its whole frame and a fixed overhead, not just its text.
         // The division rounds down, so fits messages stay within the share and one more goes past
         // it.
         const uint64_t charge = frame.size() + InventoryManagerImpl::kQueuedMsgOverhead;
         const uint64_t fits = InventoryManagerImpl::kMaxQueuedBytesPerSender / charge;
         // Connects, takes the accepted side and names it before returning, so the host is known
         // when the first frame arrives and the charge goes to its share.
         auto connect = [&](const char* hostId) {
            auto client = std::make_unique<MsgTest::RawClient>(acceptor.port);
            Ref<MsgConnection> connection = acceptor.accepted->Take();
            EXPECT_TRUE(connection);
            connection->SetPeerId(hostId);
            return client;
         };
         EXPECT_EQ(manager->GetUpdateQueue().GetSize(), 0u);

         std::unique_ptr<MsgTest::RawClient> flooding = connect("host-3");
         // One past its share: every byte is sent before the master closes.
         for (uint64_t i = 0; i < fits + 1; ++i) {
            flooding->Send(frame);
         }
         // The client sees its connection end. The messages accepted before that stay on the queue
         // and go on being charged, as the size and the held bytes below confirm.
         EXPECT_TRUE(flooding->SeesEnd());
         EXPECT_TRUE(log.WaitFor(
             "Closing connection from 127.0.0.1:" + std::to_string(flooding->LocalPort()) +
             " (host host-3): its state messages waiting to be applied hold "
             "more than 8388608 bytes - a misbehaving peer"))
             << log.Text();
         EXPECT_EQ(log.Count("(host host-3): its state messages waiting"), 1);
         EXPECT_EQ(manager->GetUpdateQueue().GetSize(), fits);
         // The message that went past the share is not charged, or the sum would be one charge
         // higher.
         EXPECT_EQ(manager->GetUpdateQuota().Held("host-3"), fits * charge);

         // The share is counted by host, so a full one for "host-3" leaves "host-4" with all of
         // its own.
         std::unique_ptr<MsgTest::RawClient> other = connect("host-4");
         other->Send(frame);
         EXPECT_TRUE(
             KelTest::WaitUntil([&] { return manager->GetUpdateQueue().GetSize() == fits + 1; }));
         EXPECT_EQ(manager->GetUpdateQuota().Held("host-4"), charge);

         // Connecting to the host agent lets the queue run. Each applied record returns its
         // charge, and this also holds for the host whose connection is already closed.
         ASSERT_TRUE(manager->ConnectToHostAgent());
         EXPECT_TRUE(KelTest::WaitUntil([&] {
            return manager->GetUpdateQuota().Held("host-3") == 0 &&
                   manager->GetUpdateQuota().Held("host-4") == 0;
         }));
      });
   }
}

// Before any metadata there is no dictionary to look in, and the answer is plainly false.
TEST(DictionaryLookup, NamesAreAbsentUntilTheFirstMetadata) {
   InventoryTest::FakeHostAgent agent;
   InventoryManagerImpl* manager = InventoryTest::MakeManager(agent);
   EXPECT_FALSE(manager->DoesVmExistInDictionary("/vol/a/vm.tpx"));
   Csi::HostVmDictionary dictionary;
   Ref<Ostra::DataArray<Csi::DictionaryEntry>> vms(new Ostra::DataArray<Csi::DictionaryEntry>());
   Ref<Csi::DictionaryEntry> entry(new Csi::DictionaryEntry());
   entry->SetIndex(0);
   entry->SetName("/vol/a/vm.tpx");
   vms->Append(entry.Get());
   dictionary.SetVms(vms.Get());
   // The matrices are null and only the dictionary is given: the names are taken even without
   // compatibility data. The second lookup shows that an existing dictionary does not make every
   // name known.
   manager->ProcessVmCompatMatrixChange(nullptr, nullptr, nullptr,
                                        new VmMetadataUtils::QuickDictionary(dictionary), true);
   EXPECT_TRUE(manager->DoesVmExistInDictionary("/vol/a/vm.tpx"));
   EXPECT_FALSE(manager->DoesVmExistInDictionary("/vol/a/other.tpx"));
}

} // namespace
