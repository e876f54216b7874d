// Tests of the soft-rule and quarantine corrections made before placement.
#include "qor/lodar/algo/drmRuleCorrections.h"

#include "qor/lodar/algo/drmLoggers.h"
#include "qor/lodar/algo/drmRebalVm.h"
#include "qor/lodar/algo/test/MapVmFixture.h"
#include "testsupport/DefaultLogCapture.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace Lodar;
using LodarTest::MapCluster;
using Pelion::Ref;

// VM 10 runs on host 1 but prefers host 2; VM 11 runs on host 2 and prefers no host.
struct SoftCluster : MapCluster {
   // A threshold of 3 lets the tests narrow VM 10 to its preferred host, while 5 makes them keep
   // its current host as well and expect faults. The option is set to "0" here so that
   // overutilization does not drop the rules; a test that wants that must set it to "1" before
   // Build.
   explicit SoftCluster(int32_t threshold, bool infraUpdate = false) : MapCluster(3) {
      EXPECT_EQ(Options().SetOption("DropSoftVmHostRulesOverutilized", "0"), 0);
      domain->_threshold = threshold;
      domain->_isInfraUpdateHaEnabled = infraUpdate;
      DrmVm* a = Running(10, 1, 1000);
      // Host 1 is compatible but not preferred, so VM 10 breaks a soft rule just by running where
      // it is.
      a->_compatibleHosts = {1, 2, 3};
      a->_preferredHosts = {2};
      DrmVm* b = Running(11, 2, 1000);
      b->_compatibleHosts = {1, 2, 3};
   }
};

// The result of GetFault is dropped on purpose: a miss shows as a null entry.fault, so callers
// must test that pointer before reading through it.
FaultEntry Fault(const DrmRebalanceAlgorithm& a, int32_t reason, uint64_t vm, uint64_t host) {
   FaultEntry entry;
   GetFault(a._faults, reason, vm, host, entry);
   return entry;
}

TEST(DrmRuleCorrections, SoftRulesNarrowTheCandidatesWithoutFaults) {
   SoftCluster c(3);
   const Ref<DrmRebalanceAlgorithm> a = c.Build();
   // The caller owns the state and passes it back on each call. It goes 0, 2, 3 here, and 0, 1, 2
   // in quarantine mode.
   int8_t state = 0;
   DrmIdSet soft;
   CorrectRuleViolations(*a, state, soft);
   EXPECT_EQ(state, 2);
   EXPECT_EQ(soft, (DrmIdSet{10, 11}));
   EXPECT_EQ(a->FindVm(10)->GetCandidateHosts(), DrmIdSet{2});
   // No preferred host: the VM's candidates fall back on its (empty) preferred set.
   EXPECT_TRUE(a->FindVm(11)->GetCandidateHosts().empty());
   EXPECT_TRUE(a->_faults.empty());
   // From 2 the next call only finishes.
   CorrectRuleViolations(*a, state, soft);
   EXPECT_EQ(state, 3);
}

TEST(DrmRuleCorrections, CorrectionNotAllowedKeepsTheHostAndRecordsWhy) {
   SoftCluster c(5);
   const Ref<DrmRebalanceAlgorithm> a = c.Build();
   int8_t state = 0;
   DrmIdSet soft;
   CorrectRuleViolations(*a, state, soft);
   // Host 2 comes from the preferred set and host 1 is where the VM runs now, so the VM may stay
   // although the rule is still broken.
   EXPECT_EQ(a->FindVm(10)->GetCandidateHosts(), (DrmIdSet{1, 2}));
   const FaultEntry disallowed = Fault(*a, 19, 10, 1);
   ASSERT_TRUE(disallowed.fault);
   EXPECT_EQ(disallowed.fault->GetType(), DrmFaultType::SoftRuleVioCorrectionDisallowed);
   EXPECT_EQ(*disallowed.fault->name, "vm-10");
   // VM 11 has no preferred host at all, so the same reason 19 carries a different fault type,
   // recorded against its current host 2.
   const FaultEntry none = Fault(*a, 19, 11, 2);
   ASSERT_TRUE(none.fault);
   EXPECT_EQ(none.fault->GetType(), DrmFaultType::NoCompatibleSoftAffinityHost);
}

TEST(DrmRuleCorrections, QuarantineModeLeavesOnlyTheExtraHosts) {
   for (const int32_t threshold : {3, 5}) {
      SCOPED_TRACE(threshold);
      SoftCluster c(threshold, true);
      const Ref<DrmRebalanceAlgorithm> a = c.Build();
      int8_t state = 0;
      DrmIdSet soft;
      CorrectRuleViolations(*a, state, soft);
      EXPECT_EQ(state, 1);
      const DrmRebalVm* vm = a->FindVm(10);
      EXPECT_TRUE(vm->_useExtraHosts);
      // Addresses are compared, not contents: with threshold 3 the set is empty and would equal
      // any other empty set.
      EXPECT_EQ(&vm->GetCandidateHosts(), &vm->_extraHosts);
      // Kept only where a correction was not allowed.
      EXPECT_EQ(vm->_extraHosts, threshold > 4 ? DrmIdSet{1} : DrmIdSet{});
      // Host 2 is VM 11's preferred host only by falling back on its compatible hosts: none.
      EXPECT_FALSE(Fault(*a, 34, 11, 2).fault);
      // The next call leaves quarantine mode for the soft corrections.
      CorrectRuleViolations(*a, state, soft);
      EXPECT_EQ(state, 2);
   }
}

TEST(DrmRuleCorrections, QuarantineFaultNamesWhyTheHostWasKept) {
   SoftCluster c(5, true);
   // VM 11 now has preferred hosts of its own and already runs on one of them, host 2. Without
   // this line no fault with reason 34 is recorded for that pair, as the test above checks.
   c.domain->GetVm(11)->_preferredHosts = {2, 3};
   const Ref<DrmRebalanceAlgorithm> a = c.Build();
   int8_t state = 0;
   DrmIdSet soft;
   CorrectRuleViolations(*a, state, soft);
   const FaultEntry entry = Fault(*a, 34, 11, 2);
   ASSERT_TRUE(entry.fault);
   EXPECT_EQ(entry.fault->GetType(), DrmFaultType::QuarantineMode);
   EXPECT_EQ(entry.fault->faultType, "NoCompatibleNonQuarantinedHost");
   // The soft corrections of quarantine mode already chose the extra hosts.
   EXPECT_TRUE(a->FindVm(11)->_extraHosts.empty());
}

TEST(DrmRuleCorrections, OverutilizedClusterDropsTheRules) {
   SoftCluster c(3);
   ASSERT_EQ(c.Options().SetOption("DropSoftVmHostRulesOverutilized", "1"), 0);
   const Ref<DrmRebalanceAlgorithm> a = c.Build();
   // Demand of twice the capacity in every resource puts the cluster well past full, whichever
   // resource the check looks at.
   for (int32_t r : a->_resources) {
      a->_cappedDemandSum3[r] = static_cast<int32_t>(a->_totalCapacity[r] * 2);
   }
   ASSERT_TRUE(IsClusterOverutilized(*a));
   // The level is raised while the two calls run so that the message reaches the capture, and put
   // back afterwards because the logger outlives this test.
   const int32_t saved = GetDrmLogger()->level;
   GetDrmLogger()->level = Pelion::Service::kLogVerbose;
   KelTest::DefaultLogCapture capture;
   int8_t state = 0;
   DrmIdSet soft;
   CorrectRuleViolations(*a, state, soft);
   CorrectRuleViolations(*a, state, soft);
   GetDrmLogger()->level = saved;
   EXPECT_EQ(state, 3);
   const std::string text = capture.Text();
   const std::string message = "Dropping soft VM/host rules and quarantine mode rules because "
                               "cluster is overutilized";
   const size_t at = text.find(message);
   ASSERT_NE(at, std::string::npos);
   // Searching again from one past the first match shows that two calls log the message once.
   EXPECT_EQ(text.find(message, at + 1), std::string::npos);
   // With the rules dropped, VM 10 keeps its whole compatible set instead of being narrowed to
   // host 2.
   EXPECT_EQ(a->FindVm(10)->GetCandidateHosts(), (DrmIdSet{1, 2, 3}));
}

TEST(DrmRuleCorrections, NothingToCorrectFinishesAtOnce) {
   MapCluster c;
   DrmVm* vm = c.Running(10, 1, 1000);
   // Every compatible host is also preferred, so no host can break the rule and one call goes from
   // 0 straight to 3.
   vm->_preferredHosts = vm->_compatibleHosts;
   const Ref<DrmRebalanceAlgorithm> a = c.Build();
   int8_t state = 0;
   DrmIdSet soft;
   CorrectRuleViolations(*a, state, soft);
   EXPECT_EQ(state, 3);
   EXPECT_TRUE(soft.empty());
}

} // namespace
