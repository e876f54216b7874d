// Power-off files in VM directories: creations in request order with their callbacks, one
// failure failing the queue, cancellation, the time-out, existence checks, removals, and a
// Kessa datastore that does none of it but still answers.
#include "qor/csi/kel/cluster/ClusterDatastore.h"

#include "pelion/core/SystemError.h"
#include "pelion/system/test/ManualClock.h"
#include "qor/csi/kel/cluster/test/FakeDatastoreOwner.h"
#include "qor/csi/kel/cluster/test/FaultyFilePlatform.h"
#include "qor/csi/notifications/kelNotification/Notifications.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

using Csi::Cluster::ClusterDatastore;
using Csi::Cluster::ClusterFileIO;
using KelClusterTest::FaultyFilePlatform;
using Pelion::Ref;
using Results = std::vector<std::pair<std::string, int>>;

constexpr uint64_t kSecond = 1000000;

struct PowerOffTest : ::testing::Test {
   void SetUp() override {
      // A Kessa record follows the host states from its construction.
      Csi::Notifications::Init();
      Csi::Cluster::SetClusterFileIO(fileIO.Get());
   }
   void TearDown() override { Csi::Cluster::SetClusterFileIO(nullptr); }

   ClusterDatastore::CreatePowerOffFileOp::Callback Record() {
      return
          [this](const std::string& vmPath, int result) { results.emplace_back(vmPath, result); };
   }
   // A VM's configuration path in a directory of its own.
   std::string Vm(const std::string& name) {
      scratch.Write(name + "/" + name + ".cfg", "config");
      return scratch / (name + "/" + name + ".cfg");
   }
   std::string FileOf(const std::string& vmPath) {
      return vmPath.substr(0, vmPath.rfind('/') + 1) + ".AmbrineHA-poweroff";
   }
   bool Exists(const std::string& path) {
      struct stat status;
      return stat(path.c_str(), &status) == 0;
   }
   int Check(const std::string& vmPath) {
      results.clear();
      datastore->CheckIfPowerOffFileExists(vmPath, Record());
      owner.RunPosted();
      return results.size() == 1 ? results[0].second : -1;
   }

   KelTest::ScratchDirectory scratch;
   FaultyFilePlatform platform;
   Ref<ClusterFileIO> fileIO{new ClusterFileIO(platform)};
   KelClusterTest::FakeDatastoreOwner owner;
   Ref<ClusterDatastore> datastore{new ClusterDatastore(owner, scratch.Path(), 1, "")};
   Results results;
};

TEST_F(PowerOffTest, CreatesInRequestOrderHoldingExactlyTheId) {
   const std::string a = Vm("a");
   const std::string b = Vm("b");
   const std::string c = Vm("c");
   KelTest::DefaultLogCapture log;
   datastore->CreatePowerOffFile(a, Record());
   datastore->CreatePowerOffFile(b, Record());
   datastore->CreatePowerOffFile(c, nullptr);
   datastore->CreatePowerOffFile(a, Record());
   EXPECT_EQ(log.Count("[ClusterDatastore::CreatePowerOffFile] " + a + " already pending"), 1);
   ASSERT_EQ(owner.PostedCount(), 1u) << "one work item for the datastore";
   EXPECT_TRUE(owner.posted.front().io);
   EXPECT_FALSE(owner.posted.front().retry);
   EXPECT_EQ(owner.posted.front().name, scratch.Path());
   EXPECT_TRUE(results.empty());

   EXPECT_EQ(owner.RunPosted(), 1);
   EXPECT_EQ(results, (Results{{a, 0}, {b, 0}}));
   for (const std::string& vm : {a, b, c}) {
      SCOPED_TRACE(vm);
      EXPECT_EQ(KelTest::ReadFile(FileOf(vm)), "cluster-a1");
      struct stat status;
      ASSERT_EQ(stat(FileOf(vm).c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 07777, 0600u);
   }

   // Done: the next request queues a new work item, and an old file is rewritten.
   KelTest::WriteFile(FileOf(a), "a much longer content than the id");
   datastore->CreatePowerOffFile(a, Record());
   EXPECT_EQ(owner.RunPosted(), 1);
   EXPECT_EQ(KelTest::ReadFile(FileOf(a)), "cluster-a1");
   EXPECT_EQ(Check(a), 0);
}

TEST_F(PowerOffTest, OneFailureFailsEveryQueuedCreation) {
   struct Case {
      const char* what;
      FaultyFilePlatform::Call call;
      const char* logged;
   };
   const Case cases[] = {
       {"no directory", FaultyFilePlatform::kCallCount, "Error getting power off path for vm.cfg"},
       {"open", FaultyFilePlatform::kOpen, "Error creating power off file at "},
       {"write", FaultyFilePlatform::kWrite, "Error writing to power off file "},
       {"sync", FaultyFilePlatform::kFsync, "Error writing to power off file "},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      KelTest::DefaultLogCapture log;
      results.clear();
      const std::string first = c.call == FaultyFilePlatform::kCallCount ? "vm.cfg" : Vm("first");
      if (c.call != FaultyFilePlatform::kCallCount) {
         platform.Fail(c.call, EIO, 1);
      }
      const std::string second = Vm("second");
      datastore->CreatePowerOffFile(first, Record());
      datastore->CreatePowerOffFile(second, Record());
      datastore->CreatePowerOffFile(Vm("third"), nullptr);
      owner.RunPosted();
      EXPECT_EQ(results, (Results{{first, 2}, {second, 2}}));
      EXPECT_EQ(log.Count(c.logged), 1) << log.Text();
      EXPECT_EQ(log.Count("[ClusterDatastore::CreatePowerOffFiles] Failing 3 pending power offs "
                          "because of error "),
                1);
      EXPECT_FALSE(Exists(FileOf(second)));
      platform.Heal();

      // The queue is empty again: the next creation is not failed with it.
      results.clear();
      datastore->CreatePowerOffFile(second, Record());
      owner.RunPosted();
      EXPECT_EQ(results, (Results{{second, 0}}));
      std::remove(FileOf(second).c_str());
   }
}

TEST_F(PowerOffTest, CancelDropsOnlyWaitingCreations) {
   const std::string a = Vm("a");
   const std::string b = Vm("b");
   const std::string c = Vm("c");
   datastore->CreatePowerOffFile(a, Record());
   datastore->CreatePowerOffFile(b, Record());
   datastore->CreatePowerOffFile(c, Record());
   std::vector<int> answers;
   platform.During(FaultyFilePlatform::kOpen, [&] {
      answers.push_back(datastore->CancelPowerOffFileCreation(a));
      answers.push_back(datastore->CancelPowerOffFileCreation(b));
      answers.push_back(datastore->CancelPowerOffFileCreation(b));
      answers.push_back(datastore->CancelPowerOffFileCreation(Vm("unknown")));
   });
   owner.RunPosted();
   EXPECT_EQ(answers, (std::vector<int>{2, 0, 1, 1}));
   EXPECT_EQ(results, (Results{{a, 0}, {c, 0}})) << "a canceled creation has no callback";
   EXPECT_FALSE(Exists(FileOf(b)));
   EXPECT_EQ(datastore->CancelPowerOffFileCreation(a), 1) << "done creations are gone";
}

TEST_F(PowerOffTest, HangingCreationTimesOutWithTheQueue) {
   Pelion::System::Testing::ManualClock clock;
   Pelion::System::ScopedMonotonicClock useClock(clock);
   const std::string a = Vm("a");
   const std::string b = Vm("b");
   datastore->CreatePowerOffFile(a, Record());
   datastore->CreatePowerOffFile(b, Record());

   // Waiting is not hanging: nothing has begun yet.
   clock.Advance(60 * kSecond);
   datastore->CheckPowerOffFileTimeout();
   EXPECT_EQ(owner.PostedCount(), 1u);

   KelTest::DefaultLogCapture log;
   Results duringWrite;
   platform.During(FaultyFilePlatform::kWrite, [&] {
      clock.Advance(30 * kSecond);
      datastore->CheckPowerOffFileTimeout();
      EXPECT_TRUE(results.empty()) << "not yet over the time-out";
      clock.Advance(1);
      datastore->CheckPowerOffFileTimeout();
      // The time-out's work item runs while the write still hangs.
      ASSERT_EQ(owner.PostedCount(), 1u);
      auto timeout = owner.posted.front();
      owner.posted.pop_front();
      EXPECT_FALSE(timeout.io);
      timeout.work();
      duringWrite = results;
   });
   owner.RunPosted();
   EXPECT_EQ(duringWrite, (Results{{a, 3}, {b, 3}}));
   EXPECT_EQ(results, duringWrite) << "the late success calls no callback again";
   EXPECT_EQ(KelTest::ReadFile(FileOf(a)), "cluster-a1");
   EXPECT_FALSE(Exists(FileOf(b)));
   EXPECT_EQ(log.Count("Power-off file creation timeout for " + a), 1);
   EXPECT_EQ(log.Count("[TimeoutPowerOffCreates] Timeout of power-off file creation for "), 2);
   EXPECT_EQ(log.Count("Don't remove vm " + a + " from _createPowerOffFileList"), 1);

   // Without a time-out a hanging creation only holds up the queue.
   owner.powerOffTimeoutUs = 0;
   results.clear();
   datastore->CreatePowerOffFile(b, Record());
   platform.During(FaultyFilePlatform::kWrite, [&] {
      clock.Advance(3600 * kSecond);
      datastore->CheckPowerOffFileTimeout();
      EXPECT_EQ(owner.PostedCount(), 0u);
   });
   owner.RunPosted();
   EXPECT_EQ(results, (Results{{b, 0}}));
}

TEST_F(PowerOffTest, CheckTellsOwnFileMissingStaleAndFailed) {
   const std::string vm = Vm("vm");
   KelTest::DefaultLogCapture log;
   EXPECT_EQ(Check(vm), 1);
   KelTest::WriteFile(FileOf(vm), "cluster-a1");
   EXPECT_EQ(Check(vm), 0);
   for (const char* other : {"cluster-a2", "cluster-a", "cluster-a11", ""}) {
      SCOPED_TRACE(other);
      KelTest::WriteFile(FileOf(vm), other);
      EXPECT_EQ(Check(vm), 1);
      EXPECT_EQ(KelTest::ReadFile(FileOf(vm)), other) << "a stale file stays";
   }
   EXPECT_EQ(log.Count("Found stale power off file for " + FileOf(vm) +
                       " with faultDomainId=cluster-a2 - treating as not found"),
             1);

   EXPECT_EQ(Check("vm.cfg"), 2);
   platform.Fail(FaultyFilePlatform::kOpen, EACCES, 1);
   EXPECT_EQ(Check(vm), 2);
   EXPECT_EQ(log.Count("Error opening power off file at " + FileOf(vm) + " error " +
                       Pelion::System::GetErrorText(EACCES)),
             1);
   platform.Fail(FaultyFilePlatform::kRead, EIO, 1);
   EXPECT_EQ(Check(vm), 2);
   EXPECT_EQ(log.Count("Failed to read power off file " + FileOf(vm)), 1);
}

TEST_F(PowerOffTest, LongFaultDomainIdIsWrittenWholeAndFoundAgain) {
   owner.faultDomainId = std::string(600, 'f');
   const std::string vm = Vm("vm");
   KelTest::DefaultLogCapture log;
   datastore->CreatePowerOffFile(vm, Record());
   owner.RunPosted();
   EXPECT_EQ(results, (Results{{vm, 0}}));
   EXPECT_EQ(KelTest::ReadFile(FileOf(vm)), owner.faultDomainId);
   EXPECT_EQ(log.Count("Fault domain id is too long: "), 1);
   EXPECT_EQ(Check(vm), 0) << "this cluster's own file, not a stale one";

   // A cluster whose id begins with ours is another cluster.
   KelTest::WriteFile(FileOf(vm), owner.faultDomainId + "x");
   EXPECT_EQ(Check(vm), 1);
   KelTest::WriteFile(FileOf(vm), owner.faultDomainId.substr(0, 512));
   EXPECT_EQ(Check(vm), 1);
}

TEST_F(PowerOffTest, RemovalsStopAtTheFirstFailure) {
   const std::string a = Vm("a");
   const std::string b = Vm("b");
   const std::string c = Vm("c");
   for (const std::string& vm : {a, b, c}) {
      KelTest::WriteFile(FileOf(vm), "cluster-a1");
   }
   KelTest::DefaultLogCapture log;
   datastore->RemovePowerOffFile(a);
   EXPECT_EQ(owner.PostedCount(), 0u);
   EXPECT_EQ(
       log.Count("Can't remove power off file for " + a + " because datastore is not accessible"),
       1);

   datastore->SetAccessible(true);
   const std::string missing = Vm("missing");
   datastore->RemovePowerOffFile(missing);
   datastore->RemovePowerOffFile(a);
   datastore->RemovePowerOffFile("no-directory.cfg");
   datastore->RemovePowerOffFile(b);
   datastore->RemovePowerOffFile(c);
   owner.RunPosted();
   EXPECT_FALSE(Exists(FileOf(a)));
   EXPECT_TRUE(Exists(FileOf(b)));
   EXPECT_EQ(log.Count("Removal of no-directory.cfg failed with error -1"), 1);
   EXPECT_EQ(log.Count("[ClusterDatastore::RemovePowerOffFiles] Aborting remove of " + b), 1);
   EXPECT_EQ(log.Count("Aborting remove of " + c), 1);

   // Aborted removals are not retried; a failed unlink stops the queue too.
   platform.Fail(FaultyFilePlatform::kUnlink, EROFS, 1);
   datastore->RemovePowerOffFile(b);
   datastore->RemovePowerOffFile(c);
   owner.RunPosted();
   EXPECT_EQ(log.Count("Removal of " + FileOf(b) + " failed with error " + std::to_string(EROFS)),
             1);
   EXPECT_TRUE(Exists(FileOf(c)));
   datastore->RemovePowerOffFile(c);
   owner.RunPosted();
   EXPECT_FALSE(Exists(FileOf(c)));
}

TEST_F(PowerOffTest, KessaDatastoreAnswersEachRequestOnceNotDone) {
   Ref<ClusterDatastore> kessa(
       new ClusterDatastore(owner, scratch.Path(), ClusterDatastore::kTypeKessa, ""));
   kessa->SetAccessible(true);
   const std::string vm = Vm("vm");
   kessa->CreatePowerOffFile(vm, Record());
   kessa->CheckIfPowerOffFileExists(vm, Record());
   kessa->CreatePowerOffFile(vm, nullptr);
   kessa->RemovePowerOffFile(vm);
   EXPECT_TRUE(results.empty()) << "answered from a work item, not on the caller's stack";
   ASSERT_EQ(owner.PostedCount(), 2u);
   EXPECT_FALSE(owner.posted.front().io);
   // A callback may call the record again: no lock of it is held.
   owner.posted.front().work = [work = owner.posted.front().work, kessa, vm] {
      EXPECT_EQ(kessa->CancelPowerOffFileCreation(vm), 0);
      work();
   };
   owner.RunPosted();
   EXPECT_EQ(results, (Results{{vm, 2}, {vm, 2}}));
   EXPECT_FALSE(Exists(FileOf(vm)));
   EXPECT_EQ(kessa->CancelPowerOffFileCreation(vm), 0);
   kessa->CheckPowerOffFileTimeout();
   EXPECT_EQ(owner.PostedCount(), 0u);
}

} // namespace
