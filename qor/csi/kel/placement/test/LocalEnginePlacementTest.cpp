// The local engine end to end over the real scheduler: a failed host's VMs placed on the live
// hosts, one update per request, and batches that fail.
#include "qor/csi/kel/placement/test/LocalEngineFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

namespace {

using namespace PlacementTest;
using Csi::Placement::PlacementClusterConfig;

// host-1 is the failed host: vm-a and vm-b were on it and are off, while vm-c runs on host-2. Each
// row ends in a newline so that tests can append rows of their own. Names such as vm-x and vm-gone
// are absent on purpose.
const char* const kThreeHosts = "host host-1 state=2\nhost host-2\nhost host-3\n"
                                "vm vm-a host=host-1 power=off mem=2048\n"
                                "vm vm-b host=host-1 power=off mem=2048\n"
                                "vm vm-c host=host-2 power=on mem=1024\n";

TEST(LocalEnginePlacement, AFailedHostsVmsGoToLiveHosts) {
   LocalEngineFixture f(kThreeHosts);
   const auto placed = f.PlaceOne({{"vm-a", "VmFailover"}, {"vm-b", "VmFailover"}});
   ASSERT_EQ(f.updates.size(), 1u);
   EXPECT_EQ(f.updates[0]->GetRequestStatus(), "RequestCompleted");
   ASSERT_EQ(placed.size(), 2u) << f.log.Text();
   // Which live host a VM gets is the scheduler's choice, so only the failed one is ruled out.
   for (const auto& [vm, host] : placed) {
      EXPECT_NE(host, "host-1") << vm;
   }
}

} // namespace

namespace {

// Place queues the three requests together and the engine merges them. The first update therefore
// holds the results for all three, including vm-x, which came with request 9. The others are
// completed but empty, so a reader must not look for a VM's result under its own request id.
TEST(LocalEnginePlacement, OnlyTheFirstOfABatchCarriesTheResult) {
   LocalEngineFixture f(kThreeHosts);
   f.Place({MakeRequest(7, {{"vm-a", "VmFailover"}}), MakeRequest(8, {{"vm-b", "VmFailover"}}),
            MakeRequest(9, {{"vm-x", "VmFailover"}})});
   ASSERT_EQ(f.updates.size(), 3u);
   const int32_t kIds[] = {7, 8, 9};
   for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(f.updates[i]->GetRequestId(), kIds[i]);
      EXPECT_EQ(f.updates[i]->GetRequestStatus(), "RequestCompleted");
   }
   EXPECT_EQ(
       Placements(dynamic_cast<Csi::SimpleHostRecommendation*>(f.updates[0]->GetRecommendation()))
           .size(),
       2u);
   EXPECT_EQ(NotPlaced(*f.updates[0]), (std::map<std::string, std::string>{
                                           {"vm-x", "InvalidRequest ManagedObjectNotFound"}}));
   EXPECT_EQ(f.updates[1]->GetRecommendation(), nullptr);
   EXPECT_EQ(f.updates[2]->GetNotPlacedVms()->GetLength(), 0u);
   EXPECT_TRUE(f.log.Contains("Process a batch of 3 requests"));
}

// One entry for each way to be refused: vm-c is already powered on, vm-gone has no row in the
// table, vm-off has restart disabled, and vm-b is asked for as an FT secondary without being an FT
// VM. vm-a comes twice with different types and must still be placed once, without a not-placed
// entry.
TEST(LocalEnginePlacement, RequestsThatMakeNoSenseAreReported) {
   LocalEngineFixture f(kThreeHosts + std::string("vm vm-off host=host-1 power=off\n"));
   PlacementClusterConfig config;
   // A disabled restart priority yields VmCannotPlace, not InvalidRequest: the request is well
   // formed, but the settings keep the VM down.
   config.vmSettings.emplace_back("vm-off",
                                  Csi::Placement::VmHaSettings{std::string("disabled"), {}, {}});
   bool wait = false;
   f.state->settings->ApplyClusterConfig(config, {}, wait);
   f.Place({MakeRequest(1, {{"vm-a", "VmFailover"},
                            {"vm-a", "FtRestartSecondary"},
                            {"vm-c", "VmFailover"},
                            {"vm-gone", "VmFailover"},
                            {"vm-off", "VmFailover"},
                            {"vm-b", "FtRestartSecondary"}})});
   ASSERT_EQ(f.updates.size(), 1u);
   EXPECT_EQ(NotPlaced(*f.updates[0]), (std::map<std::string, std::string>{
                                           {"vm-b", "InvalidRequest InvalidState"},
                                           {"vm-c", "InvalidRequest InvalidPowerState"},
                                           {"vm-gone", "InvalidRequest ManagedObjectNotFound"},
                                           {"vm-off", "VmCannotPlace InvalidState"}}));
   EXPECT_EQ(
       Placements(dynamic_cast<Csi::SimpleHostRecommendation*>(f.updates[0]->GetRecommendation()))
           .count("vm-a"),
       1u);
}

// The only host is the failed one. The request is still answered, with no recommendation and with
// the VM listed as not placed, so the caller is not left waiting.
TEST(LocalEnginePlacement, WithoutALiveHostEveryVmIsUnplaceable) {
   LocalEngineFixture f("host host-1 state=2\nvm vm-a host=host-1 power=off\n");
   f.Place({MakeRequest(1, {{"vm-a", "VmFailover"}})});
   ASSERT_EQ(f.updates.size(), 1u);
   EXPECT_EQ(f.updates[0]->GetRecommendation(), nullptr);
   EXPECT_EQ(NotPlaced(*f.updates[0]),
             (std::map<std::string, std::string>{{"vm-a", "VmCannotPlace InvalidState"}}));
   EXPECT_TRUE(f.log.Contains("Snapshot is NOT valid"));
}

TEST(LocalEnginePlacement, ABatchThatThrowsIsAnsweredAsFailed) {
   LocalEngineFixture f(kThreeHosts);
   // Makes inventory reads throw in the middle of the batch. Each request must then get its own
   // failed answer, unlike a good batch, where the first update speaks for all.
   f.inventory.failReads = true;
   f.Place({MakeRequest(3, {{"vm-a", "VmFailover"}}), MakeRequest(4, {{"vm-b", "VmFailover"}})});
   ASSERT_EQ(f.updates.size(), 2u);
   for (const auto& update : f.updates) {
      EXPECT_EQ(update->GetRequestStatus(), "RequestFailed");
      EXPECT_EQ(update->GetRecommendation(), nullptr);
   }
   EXPECT_TRUE(f.log.Contains("Exception is caught, inventory unavailable"));
   // The loop goes on with the next batch.
   f.inventory.failReads = false;
   f.updates.clear();
   EXPECT_EQ(f.PlaceOne({{"vm-a", "VmFailover"}}).size(), 1u);
}

// The update callback is foreign code that may throw anything. Whatever it throws, each request of
// the batch must end with an answer, and the engine must still accept work afterwards.
TEST(LocalEnginePlacement, AnAnswerThatThrowsLeavesTheLoopRunning) {
   struct Case {
      const char* name;
      // Answers that throw, counted from the first.
      int throwing;
      std::function<void()> raise;
   };
   // The second case also throws while the failed answer for request 1 is given, which must not
   // keep request 2 from getting its own. The last one throws an int, which a handler for
   // std::exception alone would miss.
   const Case kCases[] = {
       {"runtime_error", 1, [] { throw std::runtime_error("callback failed"); }},
       {"bad_alloc, and again for the failed answer", 2, [] { throw std::bad_alloc(); }},
       {"not an exception class", 1, [] { throw 42; }},
   };
   for (const Case& c : kCases) {
      SCOPED_TRACE(c.name);
      LocalEngineFixture f(kThreeHosts);
      int calls = 0;
      f.engine->SetUpdateCallback([&](int32_t, Csi::PlacementUpdate* update) {
         // Recorded before the throw, so answers that threw show up in the expected list too.
         f.updates.push_back(update);
         // With throwing at 2, calls 0 and 1 throw and call 2 returns. By the time of the final
         // PlaceOne the counter is past the limit, so that answer goes through.
         if (calls++ < c.throwing) {
            c.raise();
         }
         return true;
      });
      f.Place({MakeRequest(1, {{"vm-a", "VmFailover"}}), MakeRequest(2, {{"vm-b", "VmFailover"}})});
      // The answer that threw is given again as failed, and so is the one never reached.
      std::vector<std::string> answers;
      for (const auto& update : f.updates) {
         answers.push_back(std::to_string(update->GetRequestId()) + " " +
                           update->GetRequestStatus());
      }
      EXPECT_EQ(answers, (std::vector<std::string>{"1 RequestCompleted", "1 RequestFailed",
                                                   "2 RequestFailed"}));
      EXPECT_TRUE(f.log.Contains("Exception is caught")) << f.log.Text();
      // The loop ended cleanly: a new request starts a new one and is answered.
      f.updates.clear();
      EXPECT_EQ(f.PlaceOne({{"vm-a", "VmFailover"}}).size(), 1u);
   }
}

// Pass 1 tries the failover hosts only, pass 2 the other hosts that have not failed the VM, and
// pass 3 the failed ones as well. Each case checks which pass is run first and which one places
// vm-d.
TEST(LocalEnginePlacement, PassesRelaxFromFailoverHostsToFailedHosts) {
   struct Case {
      const char* name;
      const char* compat;
      bool failedOnHost2;
      std::vector<std::string> failoverHosts;
      const char* firstPass;
      const char* placedIn;
   };
   // Without failover hosts pass 1 is skipped. In the third case host-3 is the failover host but
   // vm-d can run only on host-2, so pass 1 places nothing and pass 2 does. In the last one host-2
   // is the sole compatible host and has already failed vm-d, so only pass 3 can use it.
   const Case kCases[] = {
       {"no failover hosts", "host-2,host-3", false, {}, "Pass2: respect host", "in pass 2"},
       {"failover host fits",
        "host-2,host-3",
        false,
        {"host-3"},
        "Pass1: respect host",
        "in pass 1"},
       {"compatible with no failover host",
        "host-2",
        false,
        {"host-3"},
        "Pass1: respect host",
        "in pass 2"},
       {"only a failed host", "host-2", true, {}, "Pass2: respect host", "in pass 3"},
   };
   for (const Case& c : kCases) {
      SCOPED_TRACE(c.name);
      LocalEngineFixture f(kThreeHosts + std::string("vm vm-d host=host-1 power=off compat=") +
                           c.compat + "\n");
      // Leaves host-2 noted as a host that failed vm-d: the record is made, an execution there is
      // noted, and the reset ends that attempt. Place later finds this record and keeps it.
      if (c.failedOnHost2) {
         auto& repository = *f.state->repository;
         repository.AddVm(Csi::Placement::kVmFailover, "vm-d");
         repository.AddExecutionRecord("vm-d", "host-2", "VmFailover");
         repository.SetExecutionHost("vm-d", "host-2");
         repository.ResetVm("vm-d", "", 0, "x", true, false, 0, 0);
      }
      f.state->settings->failoverHosts.insert(c.failoverHosts.begin(), c.failoverHosts.end());
      const auto placed = f.PlaceOne({{"vm-d", "VmFailover"}});
      EXPECT_EQ(placed.size(), 1u);
      // The first matching line shows where the passes began; the check after it shows where they
      // ended.
      const auto passes = f.log.Find("DrmPE::InvokeLodarMultiplePasses] Pass");
      ASSERT_FALSE(passes.empty());
      EXPECT_NE(passes.front().find(c.firstPass), std::string::npos) << passes.front();
      EXPECT_TRUE(f.log.Contains(std::string("All Vms are placed (1) ") + c.placedIn));
   }
}

TEST(LocalEnginePlacement, ALowerTierWaitsForAHigherOneToBeReady) {
   LocalEngineFixture f(kThreeHosts + std::string("vm vm-hi host=host-1 power=off\n"
                                                  "vm vm-lo host=host-1 power=off\n"));
   PlacementClusterConfig config;
   // vm-hi must be ready, or have waited 300 seconds, before vm-lo may be placed. vm-lo sets no
   // time-out of its own.
   config.vmSettings = {{"vm-hi", Csi::Placement::VmHaSettings{std::string("high"), 300, {}}},
                        {"vm-lo", Csi::Placement::VmHaSettings{std::string("low"), {}, {}}}};
   config.orchestrationDefaults = Csi::Placement::VmReadiness{std::string("poweredOn"), 0};
   // ApplyClusterConfig works out whether readiness has to be waited for, and the test hands the
   // result on to the source. A new tier or dependency test needs both calls.
   bool wait = false;
   f.state->settings->ApplyClusterConfig(config, {}, wait);
   f.source->SetWaitForReadyCondition(wait);

   auto placed = f.PlaceOne({{"vm-hi", "VmFailover"}, {"vm-lo", "VmFailover"}});
   EXPECT_EQ(placed.count("vm-hi"), 1u);
   EXPECT_EQ(NotPlaced(*f.updates[0]), (std::map<std::string, std::string>{
                                           {"vm-lo", "WaitingForDependencies InvalidState"}}));
   EXPECT_TRUE(f.log.Contains("Priority tier 4 is not ready"));

   // Still not up: held again. Once it runs, the lower tier goes on.
   placed = f.PlaceOne({{"vm-lo", "VmFailover"}});
   EXPECT_TRUE(placed.empty());
   // Being placed is not enough to release the lower tier. Nothing powers VMs on here, so the test
   // edits the inventory itself to show vm-hi as running.
   f.inventory.Vm("vm-hi").powerState = 0;
   placed = f.PlaceOne({{"vm-lo", "VmFailover"}});
   EXPECT_EQ(placed.count("vm-lo"), 1u);
   EXPECT_TRUE(f.engine->GetTierEntries().empty() ||
               f.engine->GetTierEntries().count("vm-hi") == 0);
}

// Three tiers are needed so that vm-hi can be waiting without ever having been placed: vm-top
// holds it back, and it in turn holds vm-lo back. Each case then removes vm-hi's hold in a
// different way, and vm-lo must go on.
TEST(LocalEnginePlacement, AVmThatLeavesTheRestartFlowHoldsNoTierBack) {
   struct Case {
      const char* name;
      std::function<void(LocalEngineFixture&)> leave;
      // A VM still in the flow keeps its entry, timed out.
      bool keepsEntry;
   };
   const Case kCases[] = {
       {"restart disabled",
        [](LocalEngineFixture& f) {
           f.state->settings->ruvoVmSettings["vm-hi"].restartPriority = std::string("disabled");
           // The next evaluation drops its record, as for any HA-disabled VM.
           Ref<Csi::PlacementRequest> request;
           // Called for its effect on the records only; the request it may fill in is not used.
           f.state->repository->CreatePlacementRequest(*f.state->settings, request);
        },
        false},
       {"unprotected", [](LocalEngineFixture& f) { f.inventory.Vm("vm-hi").isProtected = false; },
        false},
       {"mastership lost and regained", [](LocalEngineFixture& f) { f.engine->ClearTierEntries(); },
        false},
       {"still waiting, never considered: its time-out runs from its creation",
        [](LocalEngineFixture& f) { f.work.Advance(300 * 1000000ll); }, true},
   };
   for (const Case& c : kCases) {
      SCOPED_TRACE(c.name);
      LocalEngineFixture f(kThreeHosts + std::string("vm vm-top host=host-1 power=off\n"
                                                     "vm vm-hi host=host-1 power=off\n"
                                                     "vm vm-lo host=host-1 power=off\n"));
      PlacementClusterConfig config;
      config.vmSettings = {{"vm-top", Csi::Placement::VmHaSettings{std::string("highest"), {}, {}}},
                           {"vm-hi", Csi::Placement::VmHaSettings{std::string("high"), 300, {}}},
                           {"vm-lo", Csi::Placement::VmHaSettings{std::string("low"), {}, {}}}};
      config.orchestrationDefaults = Csi::Placement::VmReadiness{std::string("poweredOn"), 0};
      bool wait = false;
      f.state->settings->ApplyClusterConfig(config, {}, wait);
      f.source->SetWaitForReadyCondition(wait);
      EXPECT_EQ(
          f.PlaceOne({{"vm-top", "VmFailover"}, {"vm-hi", "VmFailover"}, {"vm-lo", "VmFailover"}})
              .count("vm-top"),
          1u);
      // The top VM comes up; the high one, held back so far, then leaves before it is placed.
      f.inventory.Vm("vm-top").powerState = 0;
      // This batch names vm-lo alone. vm-hi still blocks it, because the engine remembers waiting
      // VMs from one batch to the next.
      EXPECT_TRUE(f.PlaceOne({{"vm-lo", "VmFailover"}}).empty()) << "held by vm-hi";
      c.leave(f);
      EXPECT_EQ(f.PlaceOne({{"vm-lo", "VmFailover"}}).count("vm-lo"), 1u) << f.log.Text();
      // Leaving the flow removes the tier entry. A time-out only stops the entry from blocking:
      // vm-hi still waits to be placed, so its entry stays.
      EXPECT_EQ(f.engine->GetTierEntries().count("vm-hi") == 1, c.keepsEntry);
   }
}

// The wait is measured by the time-out of the VM depended on, not by one of the dependent's. vm-db
// sets 120 seconds and vm-app has no settings at all.
TEST(LocalEnginePlacement, ADependencyThatNeverComesUpHoldsItsDependentForItsTimeout) {
   LocalEngineFixture f(kThreeHosts + std::string("vm vm-db host=host-1 power=off\n"
                                                  "vm vm-app host=host-1 power=off\n"));
   PlacementClusterConfig config;
   config.vmSettings = {{"vm-db", Csi::Placement::VmHaSettings{std::string("medium"), 120, {}}}};
   config.orchestrationDefaults = Csi::Placement::VmReadiness{std::string("poweredOn"), 0};
   config.hasGroups = true;
   config.groups = {{"g-app", false, {"vm-app"}}, {"g-db", false, {"vm-db"}}};
   Csi::Placement::ClusterRule rule;
   rule.kind = Csi::Placement::ClusterRule::kDependency;
   rule.enabled = true;
   // vmGroup holds the VMs that wait, and dependsOnVmGroup those that must be ready first.
   // Swapping the two would hold vm-db back instead.
   rule.vmGroup = "g-app";
   rule.dependsOnVmGroup = "g-db";
   config.rules = {rule};
   bool wait = false;
   f.state->settings->ApplyClusterConfig(config, {}, wait);
   f.source->SetWaitForReadyCondition(wait);

   EXPECT_EQ(f.PlaceOne({{"vm-db", "VmFailover"}, {"vm-app", "VmFailover"}}).count("vm-db"), 1u);
   EXPECT_EQ(NotPlaced(*f.updates[0]).at("vm-app"), "WaitingForDependencies InvalidState");
   // vm-db never powers on: its dependent waits out vm-db's restart-priority time-out, no more.
   f.work.Advance(119 * 1000000ll);
   EXPECT_TRUE(f.PlaceOne({{"vm-app", "VmFailover"}}).empty());
   f.work.Advance(1000000);
   EXPECT_EQ(f.PlaceOne({{"vm-app", "VmFailover"}}).count("vm-app"), 1u) << f.log.Text();
}

// The request names the running primary vm-p, but the VM to start is its partner vm-s, which is
// off. The scheduler works on vm-s, and the recommendation comes back under vm-p, the key the
// caller asked about.
TEST(LocalEnginePlacement, AnFtSecondaryIsPlacedAsASurrogateUnderItsPrimary) {
   LocalEngineFixture f(kThreeHosts +
                        std::string("vm vm-p host=host-2 power=on ft=primary ftState=3 "
                                    "partner=vm-s\n"
                                    "vm vm-s host=host-1 power=off ft=secondary partner=vm-p\n"));
   f.Place({MakeRequest(1, {{"vm-p", "FtRestartSecondary"}})});
   ASSERT_EQ(f.updates.size(), 1u);
   auto* rec = dynamic_cast<Csi::SimpleHostRecommendation*>(f.updates[0]->GetRecommendation());
   ASSERT_NE(rec, nullptr) << f.log.Text();
   EXPECT_EQ(rec->GetVms()->GetElements(), std::vector<std::string>{"vm-p"});
   EXPECT_EQ(rec->GetTypes()->GetElements(), std::vector<std::string>{"FtRestartSecondary"});
   EXPECT_TRUE(f.log.Contains("Use secondary Vm vm-s to create DrmVm to be placed"));

   // The primary's own restart priority does not hold its secondary back.
   f.updates.clear();
   f.state->settings->ruvoVmSettings["vm-p"].restartPriority = std::string("disabled");
   f.Place({MakeRequest(3, {{"vm-p", "FtRestartSecondary"}})});
   ASSERT_EQ(f.updates.size(), 1u);
   EXPECT_TRUE(NotPlaced(*f.updates[0]).empty()) << f.log.Text();
   EXPECT_FALSE(f.log.Contains("Vm vm-p is restart disabled"));

   // With a request of its own for the secondary, the primary's request is refused.
   f.updates.clear();
   // Both entries would start the same secondary, so only one may stand, and the one that names
   // vm-s directly wins.
   f.Place({MakeRequest(2, {{"vm-s", "VmFailover"}, {"vm-p", "FtRestartSecondary"}})});
   EXPECT_EQ(NotPlaced(*f.updates[0]).at("vm-p"), "InvalidRequest InvalidState");
}

TEST(LocalEnginePlacement, InaccessibleKessaVmsAreHeldBack) {
   LocalEngineFixture f(kThreeHosts);
   // Only VMs on such a datastore are checked for file access. With the feature off even these are
   // not, hence the zero query count below.
   f.inventory.kessaVms = {"vm-a", "vm-b", "vm-c"};
   // Kessa off: nothing is asked.
   EXPECT_EQ(f.PlaceOne({{"vm-a", "VmFailover"}}).size(), 1u);
   EXPECT_EQ(f.accessQueries, 0);

   f.kessaEnabled = true;
   // Access is asked by an id made of "[]" and the VM key, so the answers are keyed that way. A
   // plain "-" and an error text both hold the VM back, but only the error is logged.
   f.access = {{"[]vm-a", "-"}, {"[]vm-b", "tovan.fault.FileNotFound"}};
   const auto placed = f.PlaceOne({{"vm-a", "VmFailover"}, {"vm-b", "VmFailover"}});
   EXPECT_TRUE(placed.empty());
   EXPECT_EQ(NotPlaced(*f.updates[0]),
             (std::map<std::string, std::string>{{"vm-a", "VmInaccessible CannotAccessVmConfig"},
                                                 {"vm-b", "VmInaccessible CannotAccessVmConfig"}}));
   // The event carries a different fault from the update: CannotAccessVmComponent here,
   // CannotAccessVmConfig there.
   EXPECT_EQ(f.inaccessibleEvents, (std::vector<std::string>{"vm-a CannotAccessVmComponent",
                                                             "vm-b CannotAccessVmComponent"}));
   EXPECT_TRUE(f.log.Contains("Fault checking Vm vm-b File Access: tovan.fault.FileNotFound, "
                              "assume VM inaccessible"));

   // The query fails: nothing is filtered in this batch.
   f.accessFails = true;
   // vm-a is still marked "-", but the query throws before any answer is read, so the VM is placed
   // as if no check had been made.
   EXPECT_EQ(f.PlaceOne({{"vm-a", "VmFailover"}}).size(), 1u);
   EXPECT_TRUE(f.log.Contains("Error checking Vm File Access: no datastore system, operation will "
                              "be retried"));
}

// vm-hi is placed but never powers on, so only its 300-second time-out can free vm-lo: held at 299
// seconds, placed at 300.
TEST(LocalEnginePlacement, AHigherTiersTimeoutReleasesTheLowerOne) {
   LocalEngineFixture f(kThreeHosts + std::string("vm vm-hi host=host-1 power=off\n"
                                                  "vm vm-lo host=host-1 power=off\n"));
   PlacementClusterConfig config;
   config.vmSettings = {{"vm-hi", Csi::Placement::VmHaSettings{std::string("high"), 300, {}}},
                        {"vm-lo", Csi::Placement::VmHaSettings{std::string("low"), {}, {}}}};
   config.orchestrationDefaults = Csi::Placement::VmReadiness{std::string("poweredOn"), 0};
   bool wait = false;
   f.state->settings->ApplyClusterConfig(config, {}, wait);
   f.source->SetWaitForReadyCondition(wait);
   f.PlaceOne({{"vm-hi", "VmFailover"}, {"vm-lo", "VmFailover"}});
   f.work.Advance(299 * 1000000ll);
   EXPECT_TRUE(f.PlaceOne({{"vm-lo", "VmFailover"}}).empty());
   f.work.Advance(1000000);
   EXPECT_EQ(f.PlaceOne({{"vm-lo", "VmFailover"}}).count("vm-lo"), 1u);
}

} // namespace
