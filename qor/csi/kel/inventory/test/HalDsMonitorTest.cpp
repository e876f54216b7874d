// The datastore monitor: batches of object updates into records, the supported-type rule,
// and the name-to-URL maps behind ResolveDsPath.
#include "qor/csi/kel/inventory/HalDsMonitor.h"
#include "qor/csi/kel/inventory/test/UpdateBatches.h"

#include "gen/nalva/query/PropertyCollector/Change.h"
#include "gen/nalva/query/PropertyCollector/Change/Op.h"
#include "gen/nalva/query/PropertyCollector/ObjectUpdate/Kind.h"
#include "gen/tovan/Datastore.h"
#include "gen/tovan/host/MountInfo.h"
#include "ostra/MoRef.h"
#include "ostra/Primitive.h"
#include "ostra/Registration.h"
#include "ostra/nalva/fault/InvalidArgument.h"
#include "pelion/core/StringWriter.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using Csi::HalDsMonitor;
using Pelion::Ref;
namespace PC = Ostra::Core;

// Drives the datastore monitor with hand-made batches of object updates and compares what it
// posts, as text, with what is expected. Notify() takes a batch, asks the fake reader about
// datastores it does not know yet, and hands the resulting records to the fixture's callback,
// which appends them to `posted`. The same batches, and UpdateDatastoreUrls(), also change the
// monitor's maps between names and URLs, which the tests observe through ResolveDsPath() and
// Dump(). A test fills the reader's answers before it notifies, since the monitor reads them
// during the call.
struct Answer {
   HalDsMonitor::DatastoreInfo info;
   std::string name;
   std::string summaryType;
   bool accessible = true;
   // Left unset, the mount carries no reason and the posted record reads "reason=null".
   Pelion::Optional<std::string> reason;
   // Summary calls answered before the next one fails (-1: never fails).
   int summariesLeft = -1;
};

// Only GetDatastoreInfo() accepts an unknown id, by returning false. The other two use at(), which
// throws std::out_of_range, so the monitor has to stop asking about an object once its info was
// refused.
class FakeReader : public HalDsMonitor::DatastoreReader {
public:
   bool GetDatastoreInfo(const std::string& id, HalDsMonitor::DatastoreInfo& out) override {
      const auto found = answers.find(id);
      if (found == answers.end()) {
         return false;
      }
      out = found->second.info;
      return true;
   }
   bool GetSummary(const std::string& id, Ref<Tovan::Datastore::Summary>& out) override {
      Answer& answer = answers.at(id);
      // The check comes before the decrement: a count of 1 answers once and then fails, while -1
      // goes on to -2, -3 and so never meets 0.
      if (answer.summariesLeft == 0) {
         return false;
      }
      --answer.summariesLeft;
      out = new Tovan::Datastore::Summary();
      out->SetName(answer.name);
      out->SetUrl(answer.info.url);
      out->SetTypeProperty(answer.summaryType);
      out->SetAccessible(answer.accessible);
      return true;
   }
   bool GetHostMount(const std::string& id, Ref<Tovan::Datastore::HostMount>& out) override {
      out = Mount(answers.at(id).reason);
      return true;
   }

   // Static, so that a test can also build the same mount for a "host" property change, where no
   // reader is involved.
   static Ref<Tovan::Datastore::HostMount> Mount(const Pelion::Optional<std::string>& reason) {
      Ref<Tovan::Datastore::HostMount> mount(new Tovan::Datastore::HostMount());
      Ref<Tovan::Host::MountInfo> info(new Tovan::Host::MountInfo());
      if (reason.IsSet()) {
         info->SetInaccessibleReason(reason.GetValue());
      }
      mount->SetMountInfo(info.Get());
      return mount;
   }

   std::map<std::string, Answer> answers;
};

// The name is also the last part of the URL: Nas("nas1") is found at /orfs/volumes/nas1.
Answer Nas(const std::string& name) {
   Answer answer;
   answer.info.kind = HalDsMonitor::DatastoreInfo::kNas;
   answer.info.url = "/orfs/volumes/" + name;
   answer.name = name;
   answer.summaryType = "NFS";
   return answer;
}

// Kind and summary type are set apart because the monitor looks at both: of two kOther datastores,
// "kessa" is accepted and "other" is refused.
Answer OfKind(const std::string& name, HalDsMonitor::DatastoreInfo::Kind kind,
              const std::string& summaryType) {
   Answer answer = Nas(name);
   answer.info.kind = kind;
   answer.summaryType = summaryType;
   return answer;
}

using InventoryTest::Update;

// The update names its object by id alone and carries no property changes; tests add those with
// Set().
Update Object(PC::PropertyCollector::ObjectUpdate::Kind kind, const std::string& id) {
   Update update(new PC::PropertyCollector::ObjectUpdate());
   update->SetKind(kind);
   Ref<Ostra::MoRef> ref = Ostra::MoRef::Create(
       Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<Tovan::Datastore>()), id);
   update->SetObj(ref.Get());
   return update;
}

using InventoryTest::Batch;
using InventoryTest::Set;

// Fields that are unset are left out, so an expected text also checks what a record does not
// carry. "/orfs/volumes/nas1 1 type=0" is the path, change type 1 and datastore type 0, with
// neither an accessible flag nor a reason.
std::string Text(const Csi::Notifications::DsStateChange& change) {
   std::string text = change.path + " " + std::to_string(change.changeType);
   if (change.dsType.IsSet()) {
      text += " type=" + std::to_string(change.dsType.GetValue());
   }
   if (change.headPartitionPath.IsSet()) {
      text += " head=" + change.headPartitionPath.GetValue();
   }
   // The flag has three states: unset prints nothing, true prints 1 and false prints 0.
   if (Csi::IsFlagSet(change.accessible)) {
      text += std::string(" accessible=") + (change.accessible == Csi::kFlagTrue ? "1" : "0");
   }
   if (change.inaccessibleReason.IsSet()) {
      text += " reason=" + Csi::TriStateText(change.inaccessibleReason);
   }
   return text;
}

class HalDsMonitorTest : public ::testing::Test {
protected:
   static void SetUpTestSuite() { Ostra::InitTypes(); }
   void SetUp() override {
      // Several tests look for log lines, so the level is lowered to verbose to let detailed
      // messages through.
      Csi::Inventory::InventoryLogger()->level = Pelion::Service::kLogVerbose;
      // The monitor keeps working with the fixture's reader and callback after this call. The
      // reader is declared before the monitor and is therefore destroyed after it.
      monitor = new HalDsMonitor(
          &reader,
          [this](const HalDsMonitor::Changes& changes) {
             std::vector<std::string> texts;
             for (const auto& change : changes) {
                texts.push_back(Text(*change));
             }
             // One entry per callback, not per record: posted.size() counts posts, and posted[n]
             // lists the records of one post.
             posted.push_back(texts);
          },
          false);
   }

   FakeReader reader;
   Ref<HalDsMonitor> monitor;
   std::vector<std::vector<std::string>> posted;
   KelTest::DefaultLogCapture log;
};

using Kind = PC::PropertyCollector::ObjectUpdate::Kind;
using Info = HalDsMonitor::DatastoreInfo;

TEST_F(HalDsMonitorTest, BatchesBecomeOneRecordPerDatastoreInIdOrder) {
   reader.answers["ds-nas"] = Nas("nas1");
   reader.answers["ds-plyx"] = OfKind("vvol1", Info::kVirtualVolume, "PLYX");
   reader.answers["ds-kessa"] = OfKind("kessa1", Info::kOther, "kessa");
   reader.answers["ds-other"] = OfKind("other1", Info::kOther, "other");
   Answer orfs = OfKind("orfs1", Info::kClusterFileSystem, "ORFS");
   // With volume and extent present, disk name and partition form the head path: naa.600 and 3
   // give /orfs/devices/disks/naa.600:3.
   orfs.info.hasVolume = true;
   orfs.info.hasExtent = true;
   orfs.info.extentDiskName = "naa.600";
   orfs.info.extentPartition = 3;
   orfs.reason = std::string("AllPathsDown_Start");
   reader.answers["ds-orfs"] = orfs;
   // The same kind and type as above, but without volume and extent details, so it is refused as
   // "not a orfs datastore".
   Answer bare = OfKind("bare1", Info::kClusterFileSystem, "ORFS");
   reader.answers["ds-bare"] = bare;

   // The ids arrive out of order on purpose of the check below: six updates give one post with
   // four records, sorted by id, because ds-other and ds-bare are dropped.
   monitor->Notify(Batch({Object(Kind::enter, "ds-plyx"), Object(Kind::enter, "ds-nas"),
                          Object(Kind::enter, "ds-other"), Object(Kind::enter, "ds-orfs"),
                          Object(Kind::enter, "ds-kessa"), Object(Kind::enter, "ds-bare")}));
   ASSERT_EQ(posted.size(), 1u);
   EXPECT_EQ(posted[0], (std::vector<std::string>{
                            "/orfs/volumes/kessa1 2 type=4 accessible=1 reason=null",
                            "/orfs/volumes/nas1 2 type=1 accessible=1 reason=null",
                            "/orfs/volumes/orfs1 2 type=3 head=/orfs/devices/disks/naa.600:3 "
                            "accessible=1 reason=AllPathsDown_Start",
                            "/orfs/volumes/vvol1 2 type=2 accessible=1 reason=null"}));
   EXPECT_TRUE(log.Contains("Datastore (path: '/orfs/volumes/other1') of type 'other' is not "
                            "supported"));
   EXPECT_TRUE(log.Contains("/orfs/volumes/bare1 not a orfs datastore"));

   // A modify of an object never seen is an addition; two changes of one object share one
   // record, and a rename makes none.
   reader.answers["ds-late"] = Nas("late1");
   Update late = Object(Kind::modify, "ds-late");
   // The record below still says accessible=1. For an object not seen before, the values come from
   // the reader and not from the update's own changes.
   Set(late, "summary.accessible", Ostra::GetBoxedBool(false));
   Update nas = Object(Kind::modify, "ds-nas");
   Set(nas, "summary.accessible", Ostra::GetBoxedBool(false));
   Ref<Ostra::DataArray<Tovan::Datastore::HostMount>> mounts(
       new Ostra::DataArray<Tovan::Datastore::HostMount>());
   // The "host" property is an array of mounts, and the reason is taken from the mount info inside
   // it.
   mounts->Append(FakeReader::Mount(std::string("PermanentDeviceLoss")).Get());
   Set(nas, "host", mounts.Get());
   Set(nas, "summary.name", new Ostra::Primitive<std::string>("nas-renamed"));
   Update kessa = Object(Kind::modify, "ds-kessa");
   // A rename alone leaves nothing to report, so this object adds no record to the post.
   Set(kessa, "summary.name", new Ostra::Primitive<std::string>("kessa2"));
   monitor->Notify(Batch({nas, late, kessa}));
   ASSERT_EQ(posted.size(), 2u);
   EXPECT_EQ(posted[1], (std::vector<std::string>{
                            "/orfs/volumes/late1 2 type=1 accessible=1 reason=null",
                            "/orfs/volumes/nas1 9 accessible=0 reason=PermanentDeviceLoss"}));
   // The rename made no record but did move the name map: the new name leads to the unchanged URL,
   // and the old name is gone.
   EXPECT_EQ(monitor->ResolveDsPath("[nas-renamed] a.tpx", false), "/orfs/volumes/nas1/a.tpx");
   EXPECT_EQ(monitor->ResolveDsPath("[nas1] a.tpx", false), "");

   // A leave brings only an id, so the path in the record comes from what the monitor kept for
   // that id. An id it never kept is logged and skipped.
   monitor->Notify(Batch({Object(Kind::leave, "ds-nas"), Object(Kind::leave, "ds-never")}));
   ASSERT_EQ(posted.size(), 3u);
   EXPECT_EQ(posted[2], std::vector<std::string>{"/orfs/volumes/nas1 1 type=0"});
   EXPECT_TRUE(log.Contains("Could not find path for datastore ds-never"));
   EXPECT_EQ(monitor->ResolveDsPath("[nas-renamed] a.tpx", false), "");

   // Nothing to report posts nothing.
   monitor->Notify(Batch({Object(Kind::leave, "ds-never")}));
   EXPECT_EQ(posted.size(), 3u);
}

// A URL reported with a trailing "/" is the datastore a VM's path names without it.
TEST_F(HalDsMonitorTest, AUrlWithATrailingSlashIsKeptWithoutIt) {
   Answer slashed = Nas("nas1");
   // The URL becomes /orfs/volumes/nas1//, and both slashes have to go, not just one.
   slashed.info.url += "//";
   reader.answers["ds-nas"] = slashed;
   monitor->Notify(Batch({Object(Kind::enter, "ds-nas")}));
   EXPECT_EQ(monitor->ResolveDsPath("[nas1] vm1/vm1.tpx", false), "/orfs/volumes/nas1/vm1/vm1.tpx");
   // The VM monitor's pair of the same datastore changes nothing.
   monitor->UpdateDatastoreUrls({{"nas1", "/orfs/volumes/nas1/"}});
   EXPECT_FALSE(log.Contains("Removing old datastore")) << log.Text();
   monitor->Notify(Batch({Object(Kind::leave, "ds-nas")}));
   ASSERT_EQ(posted.size(), 2u);
   EXPECT_EQ(posted[0],
             std::vector<std::string>{"/orfs/volumes/nas1 2 type=1 accessible=1 reason=null"});
   EXPECT_EQ(posted[1], std::vector<std::string>{"/orfs/volumes/nas1 1 type=0"});
   EXPECT_EQ(monitor->ResolveDsPath("[nas1]", false), "") << "the removal found its key";
}

TEST_F(HalDsMonitorTest, AFailedHostAgentAnswerDropsTheAddition) {
   Answer second = Nas("second1");
   // One answer and then a failure: adding a datastore takes more than one summary call, and a
   // later one may fail as well.
   second.summariesLeft = 1;
   reader.answers["ds-second"] = second;
   monitor->Notify(Batch({Object(Kind::enter, "ds-second"), Object(Kind::enter, "ds-gone")}));
   // Both additions were dropped, and an empty result makes no callback at all, not one with an
   // empty list.
   EXPECT_TRUE(posted.empty());
   EXPECT_TRUE(log.Contains("Hal GetSummary failed, Datastore ds-second add being dropped"));
   EXPECT_TRUE(log.Contains("Can not retrieve info for entering datastore ds-gone"));
   EXPECT_EQ(monitor->ResolveDsPath("[second1]", false), "") << "the maps are untouched";
}

TEST_F(HalDsMonitorTest, AValueOfTheWrongTypeThrowsAndPostsNothing) {
   reader.answers["ds-nas"] = Nas("nas1");
   monitor->Notify(Batch({Object(Kind::enter, "ds-nas")}));
   reader.answers["ds-new"] = Nas("new1");
   Update wrong = Object(Kind::modify, "ds-nas");
   // The property holds a boolean, so a string makes reading it throw out of Notify().
   Set(wrong, "summary.accessible", new Ostra::Primitive<std::string>("yes"));
   // The good addition shares its batch with the bad change, and the exception loses both. The
   // monitor must forget ds-new again, or its next update would pass for a change to a datastore
   // already announced.
   EXPECT_THROW(monitor->Notify(Batch({Object(Kind::enter, "ds-new"), wrong})),
                Pelion::TypeMismatchException);
   EXPECT_EQ(posted.size(), 1u);
   EXPECT_EQ(monitor->ResolveDsPath("[new1]", false), "") << "the lost addition is taken back";

   // The next update of each reports what the failed batch lost: the addition, then the
   // removal of a batch that failed the same way.
   monitor->Notify(Batch({Object(Kind::modify, "ds-new")}));
   ASSERT_EQ(posted.size(), 2u);
   EXPECT_EQ(posted[1], std::vector<std::string>{"/orfs/volumes/new1 2 type=1 accessible=1 "
                                                 "reason=null"});
   // The reverse case: the removal was not posted, so the datastore must stay known, and its name
   // still resolves. The repeated leave can then report it.
   EXPECT_THROW(monitor->Notify(Batch({Object(Kind::leave, "ds-new"), wrong})),
                Pelion::TypeMismatchException);
   EXPECT_EQ(monitor->ResolveDsPath("[new1]", false), "/orfs/volumes/new1");
   monitor->Notify(Batch({Object(Kind::leave, "ds-new")}));
   ASSERT_EQ(posted.size(), 3u);
   EXPECT_EQ(posted[2], std::vector<std::string>{"/orfs/volumes/new1 1 type=0"});
}

TEST_F(HalDsMonitorTest, ResolveDsPathDropsTheOneBlankAfterTheBracket) {
   // The pairs alone fill the name map, so this test needs no reader answers. The two slashes at
   // the end are cut before the path is joined on.
   monitor->UpdateDatastoreUrls({{"ds1", "/orfs/volumes/uuid-1//"}});
   struct Case {
      const char* path;
      const char* want;
   } const cases[] = {
       {"[ds1] vm1/vm1.tpx", "/orfs/volumes/uuid-1/vm1/vm1.tpx"},
       {"[ds1]vm1/vm1.tpx", "/orfs/volumes/uuid-1/vm1/vm1.tpx"},
       {"[ds1]  two", "/orfs/volumes/uuid-1/ two"},
       {"[ds1]", "/orfs/volumes/uuid-1"},
       {"[] vm1/vm1.tpx", "/vm1/vm1.tpx"},
       {"[missing] vm1/vm1.tpx", ""},
   };
   // One blank after the bracket is dropped and a "/" put in: "[ds1]  two" keeps its second blank
   // and gives ".../ two". With nothing after the bracket no "/" is added. An empty name stands
   // for an empty base, while an unknown name gives an empty result.
   for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      EXPECT_EQ(monitor->ResolveDsPath(c.path, false), c.want);
   }
   EXPECT_TRUE(log.Contains("Could not find datastore missing for dsPath [missing] vm1/vm1.tpx"));
   EXPECT_FALSE(log.Contains("Alert:"));
   // The second argument changes only what is logged, here an alert; the result for an unknown
   // name stays empty.
   EXPECT_EQ(monitor->ResolveDsPath("[missing] x", true), "");
   EXPECT_TRUE(log.Contains("Alert:false@ qor/csi/kel/inventory/dsMonitor:333"));

   // A path must begin with "[" and have a closing "]". Breaking this form throws, unlike a
   // well-formed path with an unknown name, which returns an empty string.
   for (const char* bad : {"ds1] vm1", "[ds1 vm1", "", " [ds1] vm1"}) {
      SCOPED_TRACE(bad);
      try {
         monitor->ResolveDsPath(bad, false);
         ADD_FAILURE() << "no fault";
      } catch (const Ostra::Fault::InvalidArgument::Exception& e) {
         EXPECT_EQ(e.GetFault()->GetMessage(), "Invalid datastore path.");
      }
   }
   EXPECT_TRUE(log.Contains("Invalid dsPath: [ds1 vm1"));
}

TEST_F(HalDsMonitorTest, UrlPairsKeepOneNamePerUrl) {
   monitor->UpdateDatastoreUrls({{"ds1", "/orfs/a//"}});
   monitor->UpdateDatastoreUrls({{"ds1", "/orfs/a"}});
   EXPECT_EQ(log.Count("Adding datastore: ds1 (/orfs/a)"), 1) << "the same pair changes nothing";
   // The pairs are taken in order. ds1 moves from /orfs/a to /orfs/b, then ds2 claims /orfs/b and
   // ds1 loses it, and the pair without a name is ignored. Only ds2 is left.
   monitor->UpdateDatastoreUrls({{"ds1", "/orfs/b"}, {"ds2", "/orfs/b"}, {"", "/orfs/c"}});
   EXPECT_TRUE(log.Contains("Removing old datastore name: ds1 (/orfs/a)"));
   EXPECT_TRUE(log.Contains("Removing old datastore url: /orfs/b (ds1)"));
   EXPECT_TRUE(log.Contains("Invalid datastore url pair: name=, url=/orfs/c. Ignoring"));
   EXPECT_EQ(monitor->ResolveDsPath("[ds1]", false), "");
   EXPECT_EQ(monitor->ResolveDsPath("[ds2]", false), "/orfs/b");

   Ref<Pelion::StringWriter> writer = Pelion::NewStringWriter();
   monitor->Dump(*writer);
   // Both maps hold the one surviving pair, as mirror images. moIdToPath is empty because URL
   // pairs bring no object ids; those come with Notify().
   EXPECT_EQ(writer->GetString(), "\nHalDsMonitor state\ndsNameToPath (1)\n\tds2 -> /orfs/b\n"
                                  "dsPathToName (1)\n\t/orfs/b -> ds2\nmoIdToPath (0)\n");
   monitor->Clear();
   EXPECT_EQ(monitor->ResolveDsPath("[ds2]", false), "");
}

} // namespace
