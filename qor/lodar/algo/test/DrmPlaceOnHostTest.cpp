// Tests of placing one VM on one host as the cluster stands.
#include "qor/lodar/algo/drmPlaceOnHost.h"
#include "qor/lodar/algo/drmReason.h"
#include "qor/lodar/algo/drmRebalVm.h"
#include "qor/lodar/algo/drmRebalanceImpl.h"
#include "qor/lodar/algo/drmSettingRange.h"

#include "qor/lodar/algo/test/AlgoFixture.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace {

using namespace Lodar;
using LodarTest::AlgoCluster;
using Pelion::Ref;

// Hosts 1 to 3; VM 10 runs on host 1; VM 11 waits for a host among `candidates`.
struct PlaceCluster : AlgoCluster {
   // Kept as a member because Build hands out a plain pointer to a VM that belongs to this
   // algorithm.
   Ref<DrmRebalanceAlgorithm> algorithm;
   DrmVm* waiting = nullptr;

   explicit PlaceCluster(const DrmIdSet& candidates, bool affine = false) {
      for (uint64_t h = 1; h <= 3; ++h) {
         AddHost(h, 2000, 16000);
         AddHostStats(h, 1000 * h, 1000 * h);
      }
      DrmGroup* root = AddGroup(100, nullptr);
      AddVm(10, kDrmPoweredOn, 1, root)->_compatibleHosts = {1, 2, 3};
      AddVmStats(10, 2000, 2000);
      waiting = AddVm(11, kDrmPoweringOn, kDrmNoId, root);
      waiting->_hostId = kDrmNoId;
      // The registered host differs from the current one, which is unset. The test without
      // candidates finds its fault under this host.
      waiting->_registeredHostId = 3;
      waiting->_compatibleHosts = candidates;
      if (affine) {
         // VM 10 runs on host 1, so this makes host 1 the affine host for VM 11, whether or not it
         // is among the candidates.
         waiting->AddAffineVm(10);
      }
   }

   // Call this once the module and its options are as the test needs them; the tests change those
   // before Build and the algorithm's own state, such as the headroom, after it.
   DrmRebalVm* Build() {
      algorithm = AlgoCluster::Build(true);
      DrmRebalVm* vm = algorithm->FindVm(11);
      GetRange(vm->_ranges, 2).value = 1000;
      GetRange(vm->_ranges, 8).value = 1000;
      return vm;
   }
};

TEST(DrmPlaceOnHost, NoCandidateHostIsOneFault) {
   PlaceCluster c({});
   DrmRebalVm* vm = c.Build();
   DrmFaultMap faults;
   EXPECT_EQ(PlaceVmOnOneHost(*c.algorithm, *vm, kDrmNoId, true, faults), kDrmNoId);
   ASSERT_EQ(faults[kDrmReasonPowerOnVm].size(), 1u);
   FaultEntry entry;
   // No host was requested, yet the fault is filed under host 3, where the VM is registered.
   ASSERT_TRUE(GetFault(faults, kDrmReasonPowerOnVm, 11, 3, entry));
   EXPECT_EQ(entry.fault->GetType(), DrmFaultType::NoCompatibleHost);
   EXPECT_TRUE(c.algorithm->_recommendations.empty());
}

TEST(DrmPlaceOnHost, SingleChoicePlacesTheVm) {
   PlaceCluster c({2, 3});
   DrmRebalVm* vm = c.Build();
   DrmFaultMap faults;
   // With the fourth argument true a single recommendation is made and applied at once, so the
   // VM's own host changes along with the returned one. Hosts 2 and 3 are both acceptable answers
   // here.
   const uint64_t host = PlaceVmOnOneHost(*c.algorithm, *vm, 3, true, faults);
   ASSERT_NE(host, kDrmNoId);
   EXPECT_TRUE(host == 2 || host == 3);
   EXPECT_EQ(c.algorithm->_recommendations.size(), 1u);
   EXPECT_EQ(vm->GetHostId(), host);
   EXPECT_TRUE(faults.empty());
}

TEST(DrmPlaceOnHost, NetworkPickWithoutHeadroomPlacesNothing) {
   PlaceCluster c({2, 3});
   DrmRebalVm* vm = c.Build();
   // Emptied after Build, which leaves the candidates 2 and 3 in place but no headroom entry for
   // either, so the result is no host and no recommendation.
   c.algorithm->_headroom.hosts.clear();
   DrmFaultMap faults;
   EXPECT_EQ(PlaceVmOnOneHost(*c.algorithm, *vm, 3, true, faults), kDrmNoId);
   EXPECT_TRUE(c.algorithm->_recommendations.empty());
}

TEST(DrmPlaceOnHost, AlternativesListEveryAcceptableHost) {
   PlaceCluster c({1, 2, 3});
   // Network-aware placement would keep only the best pick and the requested host.
   c.module->_networkAware = false;
   DrmRebalVm* vm = c.Build();
   DrmFaultMap faults;
   // With false the call still returns a host, but it records one recommendation for each of the
   // three candidates and leaves the VM unplaced.
   EXPECT_NE(PlaceVmOnOneHost(*c.algorithm, *vm, 3, false, faults), kDrmNoId);
   EXPECT_EQ(c.algorithm->_recommendations.size(), 3u);
   // Alternatives are not applied.
   EXPECT_EQ(vm->GetHostId(), kDrmNoId);
}

TEST(DrmPlaceOnHost, AffineHostsComeFirst) {
   PlaceCluster c({1, 2, 3}, true);
   DrmRebalVm* vm = c.Build();
   DrmFaultMap faults;
   // Host 3 is requested and is a candidate, but host 1, where the affine VM 10 runs, takes
   // precedence and its recommendation is rated 5.
   EXPECT_EQ(PlaceVmOnOneHost(*c.algorithm, *vm, 3, true, faults), 1u);
   ASSERT_EQ(c.algorithm->_recommendations.size(), 1u);
   EXPECT_EQ(c.algorithm->_recommendations.front()->_rating, 5);
}

// The affine host 1 is not a candidate in either pass. ForceAffinePoweron decides whether that
// ends the attempt or hosts 2 and 3 are tried next.
TEST(DrmPlaceOnHost, AffineVmsOutsideTheCandidates) {
   for (const bool force : {false, true}) {
      SCOPED_TRACE(force);
      PlaceCluster c({2, 3}, true);
      if (force) {
         // Set before Build, and asserted, because a refused option would make the second pass
         // repeat the first.
         ASSERT_EQ(c.Options().SetOption("ForceAffinePoweron", "1"), 0);
      }
      DrmRebalVm* vm = c.Build();
      DrmFaultMap faults;
      const uint64_t host = PlaceVmOnOneHost(*c.algorithm, *vm, 3, true, faults);
      if (force) {
         EXPECT_EQ(host, kDrmNoId);
         FaultEntry entry;
         // The rule fault is filed without a host, unlike the fault for a VM without candidates,
         // which carries the registered host.
         ASSERT_TRUE(GetFault(faults, kDrmReasonPowerOnVm, 11, kDrmNoId, entry));
         EXPECT_EQ(entry.fault->GetType(), DrmFaultType::RuleViolation);
      } else {
         // The other hosts are still tried; the rule fault is dropped on success.
         EXPECT_TRUE(host == 2 || host == 3);
         EXPECT_TRUE(faults.empty());
      }
   }
}

} // namespace
