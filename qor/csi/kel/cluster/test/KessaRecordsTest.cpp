// Kessa protection records: their text, the entries read into the image, the writes and their
// faults, the clean-up of other clusters' entries, and a hung host agent that holds up neither
// the periodic check nor the dump. The metadata store is a fake in memory; times are manual.
#include "qor/csi/kel/cluster/ClusterDatastore.h"

#include "gen/tovan/fault/NotFound.h"
#include "gen/tovan/fault/Timedout.h"
#include "ostra/Registration.h"
#include "pelion/core/StringWriter.h"
#include "pelion/system/test/ManualClock.h"
#include "qor/csi/kel/cluster/test/FakeDatastoreOwner.h"
#include "qor/csi/kel/cluster/test/FakeKessaMetadata.h"
#include "qor/csi/kel/cluster/test/PostHostStates.h"
#include "qor/csi/notifications/kelNotification/Notifications.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/Waits.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using Csi::Cluster::ClusterDatastore;
using Pelion::Ref;
using Record = ClusterDatastore::KessaVmProtectionRec;

constexpr int32_t kLive = static_cast<int32_t>(Csi::Cluster::ClusterSlave::SlaveState::Live);

constexpr int64_t kKessaSecond = 1000000;
const char kDs[] = "/orfs/volumes/kessa-1";

// A negative memory, the default, leaves memReservation unset, so this helper cannot build a
// record with a negative reservation. TextAndParse sets its -5 on the record directly.
std::string RecordText(const std::string& domain, int64_t version, int64_t memory = -1) {
   Ref<Record> record(new Record());
   record->faultDomainId = domain;
   record->version = version;
   if (memory >= 0) {
      record->memReservation = memory;
   }
   return record->ToString();
}

TEST(KessaRecord, TextAndParse) {
   // Four optional fields follow the version, in the order memReservation, cpuReservation,
   // staticMemOverhead, GlintCacheReservation. An unset one is a lone 0, a set one is 1 and then
   // its value, so "1 2048 0 0 0" is a memory reservation of 2048 and three unset fields. The two
   // spaces after the version are part of the expected text.
   EXPECT_EQ(RecordText("domain-a", 7, 2048), "1 domain-a 7  1 2048 0 0 0");
   Ref<Record> all(new Record());
   all->faultDomainId = "d";
   all->version = -3;
   all->memReservation = -5;
   all->cpuReservation = 9223372036854775807;
   // Zero is a value here, not the absence of one: it must come out as "1 0", where an unset field
   // would give a lone "0".
   all->staticMemOverhead = 0;
   all->GlintCacheReservation = 12;
   EXPECT_EQ(all->ToString(), "1 d -3  1 -5 1 9223372036854775807 1 0 1 12");

   Ref<Record> read(new Record());
   ASSERT_TRUE(read->FromString("1 domain-a 7  1 2048 0 0 0"));
   EXPECT_EQ(read->formatVersion, 1);
   EXPECT_EQ(read->faultDomainId, "domain-a");
   EXPECT_EQ(read->version, 7);
   EXPECT_TRUE(read->memReservation == Pelion::Optional<int64_t>(2048));
   EXPECT_FALSE(read->cpuReservation.IsSet());
   EXPECT_FALSE(read->GlintCacheReservation.IsSet());

   // In turn: one optional field short, a flag of 1 with no value after it, no text, no version, a
   // format version that is not a number, and a version too large for 64 bits. Several of these
   // hold a readable domain, yet faultDomainId must stay empty, so a refused text does not leave a
   // half-filled record behind.
   for (const char* bad : {"1 domain-a 7  1 2048 0 0", "1 domain-a 7  1", "", "1 domain-a",
                           "x domain-a 7 0 0 0 0", "1 domain-a 99999999999999999999 0 0 0 0"}) {
      SCOPED_TRACE(bad);
      Ref<Record> refused(new Record());
      EXPECT_FALSE(refused->FromString(bad));
      EXPECT_TRUE(refused->faultDomainId.empty());
   }
}

// Work that the datastore hands to the owner waits until RunPosted is called, so a test decides
// when it runs and on which thread. Protection lists and host states are set first, and a later
// check acts on them.
struct KessaRecordsTest : ::testing::Test {
   void SetUp() override {
      Ostra::InitTypes();
      // The records listen for host states.
      Csi::Notifications::Init();
      owner.faultDomainId = "domain-a";
   }
   // Resume comes first, because RunPosted runs the remaining work on this thread and would block
   // if the store were still hanging. The queue is drained last, so that work still queued runs
   // while the fixture's members exist.
   void TearDown() override {
      kessa.Resume();
      if (datastore) {
         datastore->ResetMountHosts();
      }
      owner.RunPosted();
   }
   std::string Vm(const std::string& name) const { return std::string(kDs) + "/" + name; }
   // The store keys its entries by datastore path, while the datastore reports and records VMs by
   // the full path that Vm gives. Expectations on kessa therefore use Id, and those on logs, dumps
   // and the path map use Vm.
   std::string Id(const std::string& name) const { return kessa.DsPathOf(Vm(name)); }
   // Runs the check alone and leaves what it posted in the queue; the hang test depends on that
   // gap. The four path sets are outputs that these tests do not look at.
   void Check() {
      ClusterDatastore::PathSet a, b, c, d;
      datastore->CheckMasterDatastore(a, b, c, d);
   }
   void Step() {
      Check();
      owner.RunPosted();
   }
   void Lock() {
      datastore = new ClusterDatastore(owner, kDs, ClusterDatastore::kTypeKessa, "");
      datastore->SetMountedLocally(true, true);
      Step();
      ASSERT_TRUE(datastore->IsLocked()) << log.Text();
   }
   // In vms, true asks for protection and false withdraws it. With full false the list is a change
   // to the earlier one: VMs it does not name stay recorded, as the end of the retry test shows.
   // Nothing is written until a later Step.
   void Protect(int64_t version, bool full, const std::unordered_map<std::string, bool>& vms) {
      Ref<ClusterDatastore::BRLProtectList> list(
          new ClusterDatastore::BRLProtectList(version, full));
      for (const auto& [name, protect] : vms) {
         list->vms[Vm(name)] = protect;
      }
      datastore->SetBRLProtectList(list.Get());
   }
   std::string Dump(bool brief) {
      Ref<Pelion::StringWriter> writer = Pelion::NewStringWriter();
      datastore->Dump(*writer, brief, "");
      return writer->GetString();
   }
   // Sorted because the order of the path map is not part of what is tested; expected lists must
   // be given in sorted order too.
   std::vector<std::string> Recorded() {
      std::vector<std::string> paths;
      for (const auto& [cfgPath, slot] : datastore->GetProtectedListInfo()->pathMap) {
         paths.push_back(cfgPath);
      }
      std::sort(paths.begin(), paths.end());
      return paths;
   }

   // Members are destroyed in reverse order, so the datastore reference is released before the
   // owner it was constructed with, and useClock goes before the clock it refers to.
   Pelion::System::Testing::ManualClock clock;
   Pelion::System::ScopedMonotonicClock useClock{clock};
   KelTest::DefaultLogCapture log;
   KelClusterTest::FakeDatastoreOwner owner;
   KelClusterTest::FakeKessaMetadata kessa{kDs};
   Ref<ClusterDatastore> datastore;
};

TEST_F(KessaRecordsTest, ReadSkipsWhatCannotBeUsedAndCleansUpOtherClusters) {
   kessa.entries = {
       {Id("a/a.cfg"), RecordText("domain-a", 5)},
       {Id("b/b.cfg"), RecordText("domain-a", 3, 1024)},
       {Id("c/c.cfg"), RecordText("domain-a", 9)},
       {Id("cut/cut.cfg"), "1 domain-a 7  1 2048 0 0"},
       {Id("none/none.cfg"), "<unset>"},
       {Id("faulted/f.cfg"), RecordText("domain-a", 2)},
       {Id("foreign/f.cfg"), RecordText("domain-b", 1)},
       {"[other] x/x.cfg", RecordText("domain-a", 1)},
       {"bad", RecordText("domain-a", 1)},
   };
   kessa.faults[Id("faulted/f.cfg")] = [] { return new Tovan::Fault::NotFound(); };
   Lock();

   EXPECT_EQ(Recorded(), (std::vector<std::string>{Vm("a/a.cfg"), Vm("b/b.cfg"), Vm("c/c.cfg")}));
   // The usable records hold 5, 3 and 9, which gives 3. The faulted, foreign, [other] and bad
   // entries hold 2, 1, 1 and 1, so counting any of them would pull the result below 3.
   EXPECT_EQ(datastore->GetProtectedListInfo()->onDiskVersion, 3) << "the lowest version";
   const std::string tag = "[ClusterDatastore::ReadProtectedListFromKessa] ";
   for (const std::string& line :
        {tag + "error parsing protection info for " + Vm("cut/cut.cfg") +
             ": 1 domain-a 7  1 2048 0 0",
         tag + "error parsing protection info for " + Vm("none/none.cfg") + ": <unset>",
         tag + "error reading protection info for " + Vm("faulted/f.cfg") +
             ": tovan.fault.NotFound, ignoring",
         tag + "Fault domain ID mismatch: domain-b: domain-a",
         tag + "Error parsing returned vmID: [other] x/x.cfg, ignoring",
         tag + "Exception parsing returned vmID bad: malformed datastore path bad, ignoring"}) {
      EXPECT_EQ(log.Count(line), 1) << line;
   }
   // The clean-up that followed removed the other cluster's entry, and only that one.
   EXPECT_EQ(kessa.updates, std::vector<std::string>{"Remove " + Id("foreign/f.cfg")});
   EXPECT_EQ(kessa.entries.count(Id("foreign/f.cfg")), 0u);
   // An entry whose text cannot be parsed names no domain that could be compared, so it is skipped
   // in the read but left in the store.
   EXPECT_EQ(kessa.entries.count(Id("cut/cut.cfg")), 1u);

   // The dump reads the records when asked to.
   owner.settings.dumpKessaMetadata = true;
   const std::string dump = Dump(false);
   EXPECT_NE(dump.find("      Kessa Datastore VM Metadata " + std::string(kDs) + "\n"),
             std::string::npos)
       << dump;
   EXPECT_NE(dump.find("         VM " + Vm("b/b.cfg") + " version:3, generation:0\n"),
             std::string::npos)
       << dump;
}

TEST_F(KessaRecordsTest, AnUnreadableStoreFailsTheAcquisition) {
   // The first pass has a store that does not know the datastore, the second one that knows it but
   // cannot be reached. Lock is not used, since it asserts that the acquisition succeeds. The log
   // spans both passes, so a count of 1 below means that each message came from just one of them.
   for (const bool unknown : {true, false}) {
      SCOPED_TRACE(unknown);
      kessa.known = !unknown;
      kessa.unreachable = !unknown;
      datastore = new ClusterDatastore(owner, kDs, ClusterDatastore::kTypeKessa, "");
      datastore->SetMountedLocally(true, true);
      Step();
      EXPECT_FALSE(datastore->IsLocked());
   }
   EXPECT_EQ(log.Count("Unable to find " + std::string(kDs) + " in the inventory"), 1);
   EXPECT_EQ(log.Count("Error Reading the protection list from local datastore: host agent "
                       "unreachable"),
             1);
}

TEST_F(KessaRecordsTest, WritesRetryAfterTheirFaults) {
   Lock();
   kessa.updateFaults[Id("slow/slow.cfg")] = [] { return new Tovan::Fault::Timedout(); };
   kessa.updateFaults[Id("gone/gone.cfg")] = [] { return new Tovan::Fault::NotFound(); };
   Protect(4, true, {{"vm1/vm1.cfg", true}, {"slow/slow.cfg", true}, {"gone/gone.cfg", true}});
   Step();
   EXPECT_EQ(kessa.entries[Id("vm1/vm1.cfg")], "1 domain-a 4  0 0 0 0");
   // Failed attempts are listed in updates as well, hence 3 although only vm1 was stored. Only the
   // number is compared, as the VMs come from an unordered map.
   EXPECT_EQ(kessa.updates.size(), 3u);
   EXPECT_EQ(Recorded(), std::vector<std::string>{Vm("vm1/vm1.cfg")}) << "failed VMs unrecorded";
   EXPECT_EQ(log.Count("[ClusterDatastore::WriteProtectedListToKessa] Retry condition "
                       "(tovan.fault.Timedout) when updating metadata for " +
                       Vm("slow/slow.cfg") + " - will retry in approx 10 sec"),
             1);
   EXPECT_EQ(log.Count("Metadata inaccessible when updating metadata for " + Vm("gone/gone.cfg") +
                       ": tovan.fault.NotFound - will retry when cluster membership changes"),
             1);
   EXPECT_NE(Dump(true).find(Vm("slow/slow.cfg") + ": PROTECTED  VERIFY KESSA_RETRY\n"),
             std::string::npos)
       << Dump(true);

   // Neither is sent again at once; the timed-out one goes after the retry delay, the other
   // after a membership change.
   kessa.updateFaults.clear();
   // With the faults gone, any further attempt would succeed, so an empty list after the next Step
   // shows that the datastore itself is holding the writes back.
   kessa.updates.clear();
   Step();
   EXPECT_TRUE(kessa.updates.empty());
   // The clock counts a million units to the second, so this moves it by 10,000,000, the 10 sec
   // named in the log. Only the timed-out VM is due then; the passing of time does not release the
   // one that met NotFound.
   clock.Advance(10 * kKessaSecond);
   Step();
   EXPECT_EQ(kessa.updates,
             std::vector<std::string>{"Update " + Id("slow/slow.cfg") + "=1 domain-a 4  0 0 0 0"});
   kessa.updates.clear();
   KelClusterTest::PostHostStates({{"host-2", kLive}});
   Step();
   EXPECT_EQ(kessa.updates,
             std::vector<std::string>{"Update " + Id("gone/gone.cfg") + "=1 domain-a 4  0 0 0 0"});
   EXPECT_EQ(Recorded(), (std::vector<std::string>{Vm("gone/gone.cfg"), Vm("slow/slow.cfg"),
                                                   Vm("vm1/vm1.cfg")}));

   // An unprotect of an entry already gone counts as done.
   kessa.entries.erase(Id("vm1/vm1.cfg"));
   kessa.updates.clear();
   Protect(5, false, {{"vm1/vm1.cfg", false}});
   Step();
   // The removal is still sent, with the record at the new version 5, although the store no longer
   // has the entry. The clean-up of another cluster's entry, by contrast, sends a Remove with no
   // record text.
   EXPECT_EQ(kessa.updates,
             std::vector<std::string>{"Remove " + Id("vm1/vm1.cfg") + "=1 domain-a 5  0 0 0 0"});
   EXPECT_EQ(Recorded(), (std::vector<std::string>{Vm("gone/gone.cfg"), Vm("slow/slow.cfg")}));
   // No update is left pending, so the dump has no protectUpdateMap section.
   EXPECT_EQ(Dump(true).find("protectUpdateMap"), std::string::npos) << Dump(true);
}

// The rescan meets another cluster's entry; the clean-up it queues then hangs in the host
// agent on a work item of its own.
TEST_F(KessaRecordsTest, AHungHostAgentHoldsUpNeitherTheCheckNorTheDump) {
   Lock();
   kessa.entries[Id("foreign/f.cfg")] = RecordText("domain-b", 1);
   // The foreign entry was added after the acquisition had read the store, so a membership change
   // is needed to bring about another read.
   KelClusterTest::PostHostStates({{"host-2", kLive}});
   // Check and not Step: the queued work must stay unrun until the hang is set up and the worker
   // can take it.
   Check();
   kessa.Hang(2);
   std::thread worker([this] { owner.RunPosted(); });
   // Waiting for the hang ensures that the check and the dump below really overlap the blocked
   // clean-up. If either waited for it, the test would stall here on this thread, not fail an
   // expectation.
   ASSERT_TRUE(KelTest::WaitUntil([this] { return kessa.IsHanging(); })) << log.Text();
   EXPECT_EQ(log.Count("Cleaning up previous domain info from Kessa HA metadata"), 1);
   Check();
   EXPECT_NE(Dump(false).find("locked=true"), std::string::npos);
   // Resume must precede join, since the worker cannot return from RunPosted while the store
   // hangs. The entries are read after the join, when the worker no longer touches them, and show
   // that the delayed removal was completed.
   kessa.Resume();
   worker.join();
   EXPECT_EQ(kessa.entries.count(Id("foreign/f.cfg")), 0u);
}

} // namespace
