// The placement settings: the agent keys, the cluster's HA configuration, the per-VM rules and
// the retry decision for failed attempts.
#include "qor/csi/kel/placement/PlacementPolicySettings.h"
#include "qor/csi/kel/placement/FailedPlacementAction.h"
#include "qor/csi/kel/placement/PlacementTypes.h"
#include "qor/csi/kel/placement/RecordRepository.h"

#include "pelion/core/Clock.h"
#include "pelion/core/StringWriter.h"
#include "pelion/system/test/ManualClock.h"
#include "qor/common/test/StringConfig.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace Csi::Placement;
using Pelion::Ref;

// The values cover three cases: usable numbers that are taken over, text that is no number ("abc"
// leaves the timeout at 900), and a key missing from the XML, executionRetryDelay, which leaves
// 120.
TEST(PlacementPolicySettings, ReadsTheSixKeysAndKeepsDefaultsForBadValues) {
   // The config is not passed to settings. ReadConfig finds it through shared state, so it has to
   // be constructed before that call.
   QorTest::StringConfig config(
       "<kel><placementReevaluationPeriod>30</placementReevaluationPeriod>"
       "<executionTimeout>abc</executionTimeout>"
       "<executionRetryInitialExpBackoff>5</executionRetryInitialExpBackoff>"
       "<executionRecordRemovalDelay>70</executionRecordRemovalDelay>"
       "<executionRetryDelayMax>99</executionRetryDelayMax></kel>");
   PlacementPolicySettings settings;
   settings.ReadConfig();
   EXPECT_EQ(settings.reevaluationIntervalSeconds, 30);
   EXPECT_EQ(settings.executionTimeoutSeconds, 900);
   EXPECT_EQ(settings.initialExpBackOffSeconds, 5);
   EXPECT_EQ(settings.delayRecordRemovalSeconds, 70);
   EXPECT_EQ(settings.retryDelaySeconds, 120);
   // 99 is accepted although the plain retry delay is 120: each key is checked against its own
   // range, and the two are not compared with each other.
   EXPECT_EQ(settings.retryDelayMaxSeconds, 99);
}

// Each key within the range a cluster configuration may tune it to; a value outside keeps the
// default: 0 would make the periodic evaluation a busy loop, a negative one fail its schedule.
TEST(PlacementPolicySettings, AKeyOutsideItsTuningRangeKeepsItsDefault) {
   // A pointer to member lets one loop check a different field in each row.
   struct Case {
      const char* key;
      const char* value;
      int32_t PlacementPolicySettings::*field;
      int32_t want;
   };
   using S = PlacementPolicySettings;
   // The rows sit on the edges of the ranges: 3600 is accepted as a timeout and 59 is not, while
   // 3601 is too long for the reevaluation period. The last value is the smallest 64-bit integer.
   // Cutting it to 32 bits before the range check would give 0, and the log line expected below
   // would no longer show the configured number.
   const Case cases[] = {
       {"placementReevaluationPeriod", "0", &S::reevaluationIntervalSeconds, 60},
       {"placementReevaluationPeriod", "-1", &S::reevaluationIntervalSeconds, 60},
       {"placementReevaluationPeriod", "5", &S::reevaluationIntervalSeconds, 5},
       {"placementReevaluationPeriod", "3601", &S::reevaluationIntervalSeconds, 60},
       {"executionTimeout", "59", &S::executionTimeoutSeconds, 900},
       {"executionTimeout", "3600", &S::executionTimeoutSeconds, 3600},
       {"executionRetryInitialExpBackoff", "0", &S::initialExpBackOffSeconds, 60},
       {"executionRecordRemovalDelay", "-65", &S::delayRecordRemovalSeconds, 65},
       {"executionRecordRemovalDelay", "10", &S::delayRecordRemovalSeconds, 10},
       {"executionRetryDelay", "0", &S::retryDelaySeconds, 120},
       {"executionRetryDelayMax", "86401", &S::retryDelayMaxSeconds, 1800},
       {"executionRetryDelayMax", "-9223372036854775808", &S::retryDelayMaxSeconds, 1800},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.key) + "=" + c.value);
      QorTest::StringConfig config(std::string("<kel><") + c.key + ">" + c.value + "</" + c.key +
                                   "></kel>");
      // A new capture for each row keeps the warning of an earlier row from satisfying a later
      // one. It must exist before ReadConfig runs.
      KelTest::DefaultLogCapture log;
      PlacementPolicySettings settings;
      settings.ReadConfig();
      EXPECT_EQ(settings.*c.field, c.want);
      // Whether a warning is due follows from the row itself: if the wanted number differs from
      // the configured text, the value was refused. For "5" and 5 no warning may appear, for "-65"
      // and 65 one must. A new row therefore needs its value in plain decimal form, and a refused
      // value must not equal the default.
      EXPECT_EQ(log.Contains(std::string("kel.") + c.key + " = " + c.value + " is outside "),
                std::to_string(c.want) != c.value);
   }
}

// A priority word is turned into a rank. "clusterRestartPriority", an entry without a priority and
// a VM without an entry all lead to the cluster default, here "high" with rank 4. An unknown word
// does not fall back to that default: "bogus" gets 0, the same rank as "disabled".
TEST(PlacementPolicySettings, RestartPriorityFollowsTheVmThenTheClusterDefault) {
   PlacementPolicySettings settings;
   PlacementClusterConfig config;
   config.hasRuvoConfig = true;
   VmHaSettings defaults;
   defaults.restartPriority = std::string("high");
   config.defaultVmSettings = defaults;
   const struct {
      const char* vm;
      const char* priority; // null: an entry without a priority
      int32_t want;
   } kCases[] = {
       {"vm-default", "clusterRestartPriority", 4},
       {"vm-bogus", "bogus", 0},
       {"vm-lowest", "lowest", 1},
       {"vm-disabled", "disabled", 0},
       {"vm-unset", nullptr, 4},
       {"vm-highest", "highest", 5},
   };
   for (const auto& c : kCases) {
      VmHaSettings own;
      // Leaving restartPriority unset differs from setting it to a word: unset yields the
      // cluster's 4, an unrecognised word 0.
      if (c.priority != nullptr) {
         own.restartPriority = std::string(c.priority);
      }
      config.vmSettings.emplace_back(c.vm, own);
   }
   // Starts as true so that the check below proves ApplyClusterConfig writes the flag even when
   // there is nothing to wait for.
   bool wait = true;
   settings.ApplyClusterConfig(config, QorRuvo::ClusterAdvancedSettings(), wait);
   EXPECT_FALSE(wait);
   for (const auto& c : kCases) {
      SCOPED_TRACE(c.vm);
      EXPECT_EQ(settings.GetRestartPriority(c.vm), c.want);
   }
   EXPECT_EQ(settings.GetRestartPriority("vm-unknown"), 4);
}

// One settings object goes through all four configurations, because the outcome depends on what
// the previous call left behind. The steps cannot be reordered freely.
TEST(PlacementPolicySettings, AdmissionControlDecidesTheFailoverHosts) {
   PlacementPolicySettings settings;
   bool wait = false;
   PlacementClusterConfig config;
   config.hasRuvoConfig = true;
   config.admissionControlPolicy = PlacementClusterConfig::kFailoverHostPolicy;
   config.failoverHosts = {"host-1", "host-2"};
   // admissionControlEnabled is left untouched here, and the failover-host policy alone is enough
   // to take over both hosts.
   settings.ApplyClusterConfig(config, {}, wait);
   EXPECT_EQ(settings.failoverHosts.size(), 2u);

   // Enabled without a policy: the hosts stay.
   PlacementClusterConfig noPolicy;
   noPolicy.hasRuvoConfig = true;
   noPolicy.admissionControlEnabled = true;
   // noPolicy lists no hosts, so the two still counted afterwards are those of the first call: a
   // configuration that gives no policy does not overwrite the set.
   settings.ApplyClusterConfig(noPolicy, {}, wait);
   EXPECT_EQ(settings.failoverHosts.size(), 2u);

   // Disabled: emptied even though a failover-host policy is there.
   config.admissionControlEnabled = false;
   settings.ApplyClusterConfig(config, {}, wait);
   EXPECT_TRUE(settings.failoverHosts.empty());

   PlacementClusterConfig other;
   other.hasRuvoConfig = true;
   other.admissionControlPolicy = PlacementClusterConfig::kOtherPolicy;
   // The set is empty after the previous step. Without this planted host, the check that a policy
   // of another kind clears it would pass even if nothing happened.
   settings.failoverHosts.insert("host-9");
   settings.ApplyClusterConfig(other, {}, wait);
   EXPECT_TRUE(settings.failoverHosts.empty());
}

// The wait flag is an output covering the cluster default and the VM entries together. With only
// the default "none" it becomes false; once the two VM entries are added it becomes true.
TEST(PlacementPolicySettings, OrchestrationAsksForAWaitWhenAnyReadinessDoes) {
   PlacementPolicySettings settings;
   PlacementClusterConfig config;
   VmReadiness none;
   none.readyCondition = std::string("none");
   config.orchestrationDefaults = none;
   bool wait = true;
   settings.ApplyClusterConfig(config, {}, wait);
   EXPECT_FALSE(wait);

   VmReadiness delayed;
   // "useClusterDefault" is resolved through orchestrationDefaults, which says "none", so vm-1
   // reads back as condition 0. Its own delay of 30 is kept all the same.
   delayed.readyCondition = std::string("useClusterDefault");
   delayed.postReadyDelay = 30;
   VmReadiness guest;
   guest.readyCondition = std::string("guestHbStatusGreen");
   config.vmOrchestration = {{"vm-1", delayed}, {"vm-2", guest}};
   settings.ApplyClusterConfig(config, {}, wait);
   EXPECT_TRUE(wait);
   EXPECT_EQ(settings.GetReadyCondition("vm-1"), 0);
   EXPECT_EQ(settings.GetPostReadyDelay("vm-1"), 30);
   EXPECT_EQ(settings.GetReadyCondition("vm-2"), 2);
   // vm-2 sets no delay and reads 0, while its "guestHbStatusGreen" reads as condition 2.
   EXPECT_EQ(settings.GetPostReadyDelay("vm-2"), 0);
}

// A rule names groups, but the lookup is by VM: every VM asked for in the first group gets the
// members of the second. Here web depends on db, so vm-w2 yields vm-d.
TEST(PlacementPolicySettings, DependencyRulesNeedBothGroups) {
   PlacementPolicySettings settings;
   PlacementClusterConfig config;
   config.hasGroups = true;
   config.groups = {{"web", false, {"vm-w1", "vm-w2"}}, {"db", false, {"vm-d"}}};
   ClusterRule rule;
   rule.kind = ClusterRule::kDependency;
   rule.enabled = true;
   rule.vmGroup = "web";
   rule.dependsOnVmGroup = "db";
   // Shares the valid rule's web group but points to a group that is not defined. It must add
   // nothing to vm-w2 and must not discard what the valid rule gave it.
   ClusterRule broken = rule;
   broken.dependsOnVmGroup = "missing";
   // The valid rule turned round. If its enabled flag were ignored, vm-d would depend on the web
   // VMs, which in turn depend on vm-d, and the last check would find dependencies.
   ClusterRule disabled = rule;
   disabled.enabled = false;
   disabled.vmGroup = "db";
   disabled.dependsOnVmGroup = "web";
   config.rules = {rule, broken, disabled};
   bool wait = false;
   settings.ApplyClusterConfig(config, {}, wait);
   std::vector<std::string> deps;
   ASSERT_TRUE(settings.GetDependencies("vm-w2", deps));
   EXPECT_EQ(deps, std::vector<std::string>{"vm-d"});
   EXPECT_FALSE(settings.GetDependencies("vm-d", deps));
}

// Runs the retry decision against a real repository on a manual clock. A test first builds up
// history with FailOnce and then asks Decide, which reads that history together with the settings,
// the two VM sets and the fault.
class FailedPlacementActionTest : public ::testing::Test {
protected:
   // One failed attempt of `vm` more on its record, ended `secondsAgo` before the decision.
   void FailOnce(const std::string& vm, int32_t type = kVmFailover) {
      // From the second failure of a VM on, the record already exists and AddVm returns false, so
      // its result is not checked.
      repository->AddVm(type, vm);
      ASSERT_TRUE(repository->AddExecutionRecord(vm, "host-1", PlacementTypeName(type)));
      // The true marks the attempt as one that counts, so it stays in the history and moves the VM
      // towards its limit. No execution host was set for the attempt, and the update names none.
      ASSERT_TRUE(repository->ResetVm(vm, "", kToBePlaced, "f", true, false, 0, 0));
   }
   FailedPlacementAction Decide(const std::string& vm, const std::string& fault,
                                int32_t type = kVmFailover) {
      return GetActionForFailedPlacementLocked(settings, *repository, type, vm, kessa, ft, fault);
   }

   // The order of these members matters: the clock comes before the guard that refers to it, and
   // both come before the repository. Members are destroyed in reverse, so the clock outlives its
   // users.
   Pelion::System::Testing::ManualClock clock;
   Pelion::System::ScopedMonotonicClock useClock{clock};
   PlacementPolicySettings settings;
   Ref<RecordRepository> repository{new RecordRepository(nullptr)};
   // vm-kessa-ft is in both sets, which lets a test show that membership in the second changes the
   // answer the first alone would give.
   std::set<std::string> kessa{"vm-kessa", "vm-kessa-ft"};
   std::set<std::string> ft{"vm-kessa-ft"};
};

// The failure being judged is already on the record when Decide runs, so the limit is met by six
// records: failures 1 to 5 are retried, the sixth is not.
TEST_F(FailedPlacementActionTest, TheSixthCountedFailureGivesUp) {
   for (int attempt = 1; attempt <= 6; ++attempt) {
      FailOnce("vm-1");
      const FailedPlacementAction action = Decide("vm-1", "tovan.fault.GenericVmConfigFault");
      EXPECT_EQ(action.giveUp, attempt == 6) << attempt;
      EXPECT_EQ(action.maxCountReached, attempt == 6) << attempt;
      // The delay is filled in even when the action is to give up, so a caller has to look at
      // giveUp first.
      EXPECT_EQ(action.delay, 120);
   }
}

TEST_F(FailedPlacementActionTest, ARestartPeriodEndsRetriesOnlyWhenPositive) {
   FailOnce("vm-1");
   // The clock counts microseconds, so this is 301 seconds after the first failure: past a period
   // of 300 but within one of 400. Periods of 0 and -1 set no limit.
   clock.Advance(301000000);
   for (int32_t period : {0, -1, 400}) {
      settings.advancedSettings.maxVmRestartPeriod = period;
      EXPECT_FALSE(Decide("vm-1", "x").giveUp) << period;
   }
   settings.advancedSettings.maxVmRestartPeriod = 300;
   EXPECT_TRUE(Decide("vm-1", "x").giveUp);
   // Running out of time and running out of attempts are reported apart: giveUp is set here,
   // maxCountReached is not.
   EXPECT_FALSE(Decide("vm-1", "x").maxCountReached);
}

TEST_F(FailedPlacementActionTest, FaultsChooseTheRetry) {
   struct Case {
      const char* vm;
      const char* fault;
      // Backoff and delay go together in the table: 60, the initial backoff, with exponential
      // backoff, and 120, the plain retry delay, without it.
      bool giveUp, backoff, countAttempt, abort, waitForStorage;
      int32_t delay;
   };
   // Row order matters, because vm-1 gains a counted record in each of its rows. Its retried
   // faults that count must come before the sixth record, where the limit would turn giveUp to
   // true. The sixth vm-1 row still retries only because its fault is not counted, and the seventh
   // gives up by its own fault.
   const Case kCases[] = {
       {"vm-1", "tovan.fault.FileLocked", false, true, true, false, false, 60},
       {"vm-1", "tovan.fault.Timedout", false, true, true, false, false, 60},
       {"vm-1", "tovan.fault.InvalidOperationOnSecondaryVm", true, false, true, false, false, 120},
       {"vm-1", "tovan.fault.HostConnectFault", false, false, false, false, false, 120},
       {"vm-1", "tovan.fault.InvalidKey", false, false, false, false, false, 120},
       {"vm-1", "nalva.fault.ManagedObjectNotFound", false, false, false, false, false, 120},
       {"vm-1", "csi.fault.FailoverAbort", true, false, true, true, false, 120},
       {"vm-kessa", "tovan.fault.GenericVmConfigFault", false, false, false, false, true, 120},
       {"vm-kessa-ft", "tovan.fault.GenericVmConfigFault", false, true, false, false, false, 60},
       // A Kessa VM failing with a known fault is handled by that fault alone.
       {"vm-kessa", "tovan.fault.FileLocked", false, true, true, false, false, 60},
   };
   for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.vm) + " " + c.fault);
      // Records the failure as counted whatever the row's countAttempt says; that column is
      // checked only on the returned action.
      FailOnce(c.vm);
      const FailedPlacementAction action = Decide(c.vm, c.fault);
      EXPECT_EQ(action.giveUp, c.giveUp);
      EXPECT_EQ(action.exponentialBackoff, c.backoff);
      EXPECT_EQ(action.countAttempt, c.countAttempt);
      EXPECT_EQ(action.abort, c.abort);
      EXPECT_EQ(action.waitForStorageAccess, c.waitForStorage);
      EXPECT_EQ(action.delay, c.delay);
      EXPECT_EQ(action.maxDelay, 1800);
   }
}

// An abort gives up by itself, so without this test a shortcut that skipped the count would go
// unnoticed. Six records are the limit for a failover.
TEST_F(FailedPlacementActionTest, AnAbortAtTheLimitAlsoReportsTheCount) {
   for (int attempt = 0; attempt < 6; ++attempt) {
      FailOnce("vm-1");
   }
   const FailedPlacementAction action = Decide("vm-1", "csi.fault.FailoverAbort");
   EXPECT_TRUE(action.abort);
   EXPECT_TRUE(action.maxCountReached);
   // An uncounted failure never reaches the limit.
   EXPECT_FALSE(Decide("vm-1", "tovan.fault.HostConnectFault").giveUp);
}

TEST_F(FailedPlacementActionTest, FtSecondariesUseTheirOwnLimitAndOtherTypesNone) {
   // Two recorded failures meet a limit of 2, well before the six that a failover is allowed.
   settings.advancedSettings.maxFtVmRestartCount = 2;
   FailOnce("vm-ft", kFtRestartSecondary);
   FailOnce("vm-ft", kFtRestartSecondary);
   EXPECT_TRUE(Decide("vm-ft", "x", kFtRestartSecondary).maxCountReached);
   // Seven is one more than a failover needs to give up, so a reservation that is still retried
   // has no such limit.
   for (int attempt = 0; attempt < 7; ++attempt) {
      FailOnce("vm-res", kVmReservation);
   }
   EXPECT_FALSE(Decide("vm-res", "x", kVmReservation).giveUp);
}

// The whole text is compared, so a renamed label, a changed default or a new field shows up here.
// The two retry delays are not part of the dump.
TEST(PlacementPolicySettings, DumpsItsFieldsInOrder) {
   PlacementPolicySettings settings;
   // A single host shows how the list is printed. The per-VM map stays empty and prints only its
   // braces.
   settings.failoverHosts.insert("host-7");
   Ref<Pelion::StringWriter> out = Pelion::NewStringWriter();
   settings.Dump(*out);
   EXPECT_EQ(out->GetString(),
             "\n PlacementPolicySettings \n"
             "\t _reevaluationIntervalSeconds = 60\n"
             "\t _executionTimeoutSeconds = 900\n"
             "\t _initialExpBackOffSeconds = 60\n"
             "\t _delayRecordRemovalSeconds = 65\n"
             "\t _isFailoverEnabled = true\n"
             "\t _isHostMonitoringEnabled = true\n"
             "\t _clusterVmDefaults = [ (restartPriority = medium, restartPriorityTimeout = 600, "
             "isolationResponse = none) ]\n"
             "\t _ruvoVmSettings = { \n"
             "\t }\n"
             "\t _failoverHosts = [ host-7 ]\n");
}

} // namespace
