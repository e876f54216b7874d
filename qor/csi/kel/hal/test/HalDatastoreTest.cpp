// The datastore proxy against the stand-in: its filter, the batches it hands on, and its reads
// of a datastore's mount, info and summary, reachable or not.
#include "qor/csi/kel/hal/HalDatastore.h"
#include "gen/tovan/Datastore/NasInfo.h"
#include "qor/csi/kel/hal/HalInstance.h"
#include "qor/csi/kel/hal/HalProxyAccess.h"
#include "qor/csi/kel/hal/test/HalTestSupport.h"

namespace HalTest {
namespace {

// Keeps each batch it is given.
class RecordingMonitor : public Csi::HalMonitor {
public:
   void Notify(Csi::ObjectUpdates updates) override {
      std::lock_guard<std::mutex> hold(lock);
      batches.push_back(updates);
   }
   std::vector<Csi::ObjectUpdates> Batches() {
      std::lock_guard<std::mutex> hold(lock);
      return batches;
   }
   // The changed paths of each object seen, by id.
   std::map<std::string, std::vector<std::string>> Paths() {
      std::map<std::string, std::vector<std::string>> paths;
      for (const Csi::ObjectUpdates& batch : Batches()) {
         for (size_t i = 0; i < batch->GetLength(); ++i) {
            PC::PropertyCollector::ObjectUpdate* update = batch->Get(i);
            for (size_t j = 0; j < update->GetChangeSet()->GetLength(); ++j) {
               paths[update->GetObj()->GetId()].push_back(
                   update->GetChangeSet()->Get(j)->GetName().GetText());
            }
         }
      }
      return paths;
   }

private:
   std::mutex lock;
   std::vector<Csi::ObjectUpdates> batches;
};

Ref<Ostra::MoRef> DatastoreRef(const std::string& id) {
   return Ostra::MoRef::Create(
       Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<Tovan::Datastore>()), id);
}

class HalDatastoreTest : public HalTestBase {
protected:
   void SetUp() override {
      HalTestBase::SetUp();
      HalProxyAccess::Logger()->level = Pelion::Service::kLogVerbose;
      monitor = new RecordingMonitor();
      HalDatastore::SetMonitor(monitor);
      proxy = new HalDatastore();
      HalInstance<HalDatastore>::Replace(proxy);
   }
   void TearDown() override {
      if (registered) {
         HalCnx::UnregisterListener(proxy.Get());
      }
      HalDatastore::SetMonitor(nullptr);
      HalTestBase::TearDown();
   }
   // ds1 mounted by this host alone, ds2 by two hosts, ds3 by none.
   void StartWithDatastores() {
      StartStandin(HostJson(R"(, "datastores": [
          {"name": "ds1", "url": ")" +
                            one.Path() + R"("},
          {"name": "ds2", "url": ")" +
                            two.Path() + R"(", "hostMounts": 2},
          {"name": "ds3", "url": ")" +
                            three.Path() + R"(", "hostMounts": 0}])"));
   }
   void Listen() {
      HalCnx::RegisterListener(proxy.Get());
      registered = true;
   }

   KelTest::ScratchDirectory one;
   KelTest::ScratchDirectory two;
   KelTest::ScratchDirectory three;
   Ref<RecordingMonitor> monitor;
   Ref<HalDatastore> proxy;
   bool registered = false;
};

TEST_F(HalDatastoreTest, EveryMountedDatastoreReachesTheMonitorWithTheThreePaths) {
   StartWithDatastores();
   Listen();
   ASSERT_TRUE(StartInventory()) << log->Text();
   ASSERT_TRUE(Eventually([&] { return monitor->Paths().size() == 3; })) << log->Text();
   const std::vector<std::string> watched = {"host", "summary.accessible", "summary.name"};
   for (auto [id, paths] : monitor->Paths()) {
      SCOPED_TRACE(id);
      std::sort(paths.begin(), paths.end());
      EXPECT_EQ(paths, watched);
   }
   EXPECT_FALSE(proxy->WantsPartialUpdates());

   // The root is skipped, the datastores are reached through the host's "datastore".
   Ref<PC::PropertyCollector::FilterSpec> spec;
   proxy->GetFilterSpec(spec);
   PC::PropertyCollector::ObjectSpec* root = spec->GetObjectSet()->Get(0);
   EXPECT_EQ(root->GetObj()->GetId(), HalCnx::Objects().hostSystem->GetMoRef()->GetId());
   EXPECT_TRUE(root->GetSkip().GetValue());
   ASSERT_EQ(root->GetSelectSet()->GetLength(), 1u);
   auto* traversal =
       Ostra::CheckedCast<PC::PropertyCollector::TraversalSpec>(root->GetSelectSet()->Get(0));
   ASSERT_NE(traversal, nullptr);
   EXPECT_EQ(traversal->GetName().GetValue(), "datastore");
   EXPECT_EQ(traversal->GetPath().GetText(), "datastore");
   PC::PropertyCollector::PropertySpec* props = spec->GetPropSet()->Get(0);
   EXPECT_EQ(props->GetTypeProperty().GetText(), "Datastore");
   const std::vector<Ostra::PropertyPath> inOrder = {"summary.name", "summary.accessible", "host"};
   EXPECT_EQ(props->GetPathSet()->GetElements(), inOrder);

   // A batch without a monitor is dropped, and said so.
   HalDatastore::SetMonitor(nullptr);
   proxy->ProcessUpdates(monitor->Batches().front());
   EXPECT_TRUE(log->Contains("[HalDatastore::ProcessUpdates] No datastore monitor; "));
}

TEST_F(HalDatastoreTest, TheHostMountIsReadOnlyWhenThisHostAloneMountsTheDatastore) {
   StartWithDatastores();
   ASSERT_TRUE(StartInventory()) << log->Text();
   struct Case {
      const char* id;
      bool found;
      const char* logged;
   };
   const Case cases[] = {
       {"datastore-1", true, nullptr},
       {"datastore-2", false, "[HalDatastore::GetHostMount] Invalid host mount for datastore-2"},
       {"datastore-3", false, "[HalDatastore::GetHostMount] Invalid host mount for datastore-3"},
       {"datastore-9", false,
        "[HalDatastore::GetHostMount] Failed to get host mount for datastore-9: "},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.id);
      Ref<Tovan::Host::MountInfo> before(new Tovan::Host::MountInfo());
      Ref<Tovan::Host::MountInfo> mount = before;
      EXPECT_EQ(proxy->GetHostMount(DatastoreRef(c.id).Get(), mount), c.found) << log->Text();
      if (c.found) {
         ASSERT_TRUE(mount);
         EXPECT_NE(mount.Get(), before.Get());
         EXPECT_EQ(mount->GetPath().GetValue(), one.Path());
      } else {
         EXPECT_EQ(mount.Get(), before.Get());
         EXPECT_TRUE(log->Contains(c.logged)) << log->Text();
      }
   }

   Ref<Tovan::Datastore::Info> info;
   ASSERT_TRUE(proxy->GetDatastoreInfo(DatastoreRef("datastore-1").Get(), info));
   EXPECT_NE(dynamic_cast<Tovan::Datastore::NasInfo*>(info.Get()), nullptr);
   Ref<Tovan::Datastore::Summary> summary;
   ASSERT_TRUE(proxy->GetDatastoreInfo(DatastoreRef("datastore-2").Get(), summary));
   EXPECT_EQ(summary->GetName(), "ds2");
   EXPECT_FALSE(proxy->GetDatastoreInfo(DatastoreRef("datastore-9").Get(), summary));
   EXPECT_TRUE(log->Contains(
       "[HalDatastore::GetDatastoreInfo] Failed to get datastore info for datastore-9: "));
}

TEST_F(HalDatastoreTest, AnUnreachableHostAgentMakesEveryReadALoggedFalse) {
   StartWithDatastores();
   ASSERT_TRUE(StartInventory()) << log->Text();
   standin->Command("stop");
   ASSERT_TRUE(Eventually([] { return !KelInvtHost::IsConnected(); })) << log->Text();

   Ref<Tovan::Host::MountInfo> mount;
   EXPECT_FALSE(proxy->GetHostMount(DatastoreRef("datastore-1").Get(), mount));
   EXPECT_FALSE(mount);
   const std::vector<std::string> failed =
       log->Find("[HalDatastore::GetHostMount] Failed to get host mount for datastore-1: ");
   ASSERT_EQ(failed.size(), 1u) << log->Text();
   EXPECT_NE(failed[0].find("HostNotReachable"), std::string::npos) << failed[0];

   Ref<Tovan::Datastore::Info> info;
   Ref<Tovan::Datastore::Summary> summary;
   EXPECT_FALSE(proxy->GetDatastoreInfo(DatastoreRef("datastore-1").Get(), info));
   EXPECT_FALSE(proxy->GetDatastoreInfo(DatastoreRef("datastore-1").Get(), summary));
   EXPECT_EQ(log->Count(
                 "[HalDatastore::GetDatastoreInfo] Failed to get datastore info for datastore-1: "),
             2);
}

} // namespace
} // namespace HalTest
