// Tests of the power-on of one VM and of group placement on the algorithm object.
#include "qor/lodar/algo/drmPowerOn.h"
#include "qor/lodar/algo/drmGroupPlacement.h"

#include "qor/lodar/algo/drmLoggers.h"
#include "qor/lodar/algo/drmRebalVm.h"
#include "qor/lodar/algo/drmSettingRange.h"
#include "qor/lodar/algo/test/MapVmFixture.h"
#include "testsupport/DefaultLogCapture.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace Lodar;
using LodarTest::FaultTypes;
using LodarTest::MapCluster;
using Pelion::Ref;

// Room for VM 20 only after VM 10 moves from host 1 to host 2.
struct RoomCluster : MapCluster {
   // Each host carries one VM of 6000, and neither has room for another 11000. With VMs 10 and 11
   // together on host 2, host 1 is empty and can take VM 20.
   RoomCluster() {
      Running(10, 1, 6000);
      Running(11, 2, 6000);
      Waiting(20, 11000);
   }
};

TEST(DrmPowerOn, VmWithAHostAlreadyIsInvalidState) {
   MapCluster c;
   c.Waiting(20, 1000);
   const Ref<DrmRebalanceAlgorithm> a = c.Build();
   DrmRebalVm& view = *a->FindVm(20);
   // Gives the waiting VM a source host, which a VM to be powered on must not have. PowerOnVm then
   // returns 1 before it recommends anything.
   view.SetSourceHostId(1);
   DrmFaultMap vmFaults;
   EXPECT_EQ(PowerOnVm(*c.module, view, 2, *a, vmFaults), 1);
   EXPECT_EQ(FaultTypes(vmFaults, 20), std::set<DrmFaultType>{DrmFaultType::InvalidState});
   EXPECT_TRUE(a->_recommendations.empty());
}

// Level 0 tries the hosts as they are and fails with 1. Levels 1 and 2 may move other VMs and
// succeed with 0.
TEST(DrmPowerOn, MakeRoomLevelDecidesWhetherOthersMove) {
   for (const int32_t level : {0, 1, 2}) {
      SCOPED_TRACE(level);
      RoomCluster c;
      const Ref<DrmRebalanceAlgorithm> a = c.Build();
      // Taken before the call, since a placement adds the VM's vCPUs to the cluster totals. A
      // failed attempt has to leave the total unchanged.
      const int32_t vcpus = a->_clusterTotals.totalVcpus;
      DrmFaultMap vmFaults;
      const int32_t r = PowerOnVm(*c.module, *a->FindVm(20), level, *a, vmFaults);
      EXPECT_EQ(r, level == 0 ? 1 : 0);
      if (level == 0) {
         // What the one-host placement found.
         EXPECT_EQ(FaultTypes(vmFaults, 20),
                   std::set<DrmFaultType>{DrmFaultType::InsufficientHostMemoryCapacity});
         EXPECT_EQ(a->_clusterTotals.totalVcpus, vcpus);
      } else {
         EXPECT_TRUE(vmFaults.empty());
         // Host 1 is the one that VM 10 can be moved away from.
         EXPECT_EQ(a->FindVm(20)->GetHostId(), 1u);
         // Counted once.
         EXPECT_EQ(a->_clusterTotals.totalVcpus, vcpus + 4);
      }
   }
}

TEST(DrmPowerOn, CapacityFaultFiguresDoNotOverflow) {
   MapCluster c;
   c.Running(10, 1, 1000);
   c.Waiting(20, 1000);
   const Ref<DrmRebalanceAlgorithm> a = c.Build();
   // Nothing records a reason: the VM may not be moved and no host is worth a move.
   DrmRebalVm& view = *a->FindVm(20);
   view.SetFixed(true);
   a->_headroom.hosts.clear();
   // Sums beyond 32 bits: two hosts of 2,000,000,000 MB and 3,000,000,000 MB of entitlement.
   for (uint64_t h : {1, 2}) {
      // Two hosts of 2000000000 add up to 4000000000, beyond the 32-bit maximum of 2147483647,
      // although each figure fits by itself.
      a->FindHost(h)->_reservationCapacity[kDrmMem] = 2000000000;
   }
   GetRange(a->FindVm(10)->_ranges, 9).value = 1500000000;
   GetRange(view._ranges, 9).value = 1500000000;
   DrmFaultMap vmFaults;
   EXPECT_EQ(PowerOnVm(*c.module, view, 1, *a, vmFaults), 1);
   FaultEntry entry;
   ASSERT_TRUE(GetFault(vmFaults, 11, 20, kDrmNoId, entry));
   ASSERT_TRUE(entry.fault);
   EXPECT_EQ(entry.fault->GetType(), DrmFaultType::InsufficientMemoryResources);
   // The entitlements of 3000000000 include the VM's own 1500000000, which is added back, giving
   // 2500000000. The large literals do not fit an int, so the compiler computes this in 64 bits.
   EXPECT_EQ(entry.fault->unreserved, 4000000000 - 3000000000 + 1500000000);
   EXPECT_EQ(entry.fault->requested, 1500000000);
}

TEST(DrmGroupPlacement, GroupWithACancelledVmStopsWithoutRollback) {
   MapCluster c;
   c.Waiting(20, 1000);
   c.Waiting(21, 1000);
   const Ref<DrmInitPlaceGroup> group = c.Group({c.domain->GetVm(20), c.domain->GetVm(21)});
   const Ref<DrmRebalanceAlgorithm> a = c.Build();
   // Switched off after Build, so the group still lists VM 21. PlaceGroup places VM 20 first and
   // only then meets the cancelled one.
   a->FindVm(21)->_state = kDrmPoweredOff;
   DrmFaultMap faults;
   EXPECT_FALSE(PlaceGroup(*c.module, *group, *a, 2, faults));
   // The first VM's placement stays, though the VM is cancelled with its group.
   EXPECT_NE(a->FindVm(20)->_destinationHostId, kDrmNoId);
   EXPECT_EQ(a->FindVm(20)->_state, kDrmPoweredOff);
   // The recommendation for VM 20 stays as well. Undoing a failed group is seen in PlaceGroups,
   // tested next, so a direct caller of PlaceGroup has to deal with the leftovers.
   EXPECT_EQ(a->_recommendations.size(), 1u);
}

TEST(DrmGroupPlacement, FailedGroupIsRestoredAndTheNextOneStillPlaced) {
   RoomCluster c;
   // With a depth of 0 no other VM can be moved, so VM 20 finds no room even at level 2, where the
   // power-on test above succeeds.
   ASSERT_EQ(c.Options().SetOption("MaxRecursionDepth", "0"), 0);
   c.Waiting(21, 1000);
   c.Waiting(22, 1000);
   // VM 21 is listed before VM 20, so it already has a host when the group fails and there is
   // something to restore.
   c.Group({c.domain->GetVm(21), c.domain->GetVm(20)});
   c.Group({c.domain->GetVm(22)});
   const Ref<DrmRebalanceAlgorithm> a = c.Build();
   // The logger is shared by the whole process. Its level is put back right after the call, before
   // the first ASSERT that could leave the test early.
   const int32_t saved = GetDrmLogger()->level;
   GetDrmLogger()->level = Pelion::Service::kLogVerbose;
   KelTest::DefaultLogCapture capture;
   DrmFaultMap faults;
   PlaceGroups(*c.module, c.groups, *a, 2, faults);
   GetDrmLogger()->level = saved;
   EXPECT_EQ(a->FindVm(21)->GetHostId(), kDrmNoId);
   EXPECT_EQ(a->FindVm(21)->_state, kDrmPoweredOff);
   EXPECT_NE(a->FindVm(22)->GetHostId(), kDrmNoId);
   // The one recommendation left belongs to VM 22; the one made for VM 21 is gone with its group.
   ASSERT_EQ(a->_recommendations.size(), 1u);
   EXPECT_FALSE(FaultTypes(faults, 20).empty());
   // VM 20 carries the real cause, while VM 21, which had found a host, is told only that its
   // group could not be placed.
   EXPECT_EQ(FaultTypes(faults, 21),
             std::set<DrmFaultType>{DrmFaultType::UnableToPlaceAtomicVmGroup});
   const std::string text = capture.Text();
   EXPECT_NE(text.find("Group = [ 21,20,], State = CANNOT_PLACE"), std::string::npos);
   EXPECT_NE(text.find("Group = [ 22,], State = PLACED"), std::string::npos);
   EXPECT_NE(text.find("[PlaceGroupsOneIteration] Group [ 21,20,], VM 20 cannot be placed"),
             std::string::npos);
}

TEST(DrmGroupPlacement, NoGroupsNoPass) {
   MapCluster c;
   const Ref<DrmRebalanceAlgorithm> a = c.Build();
   const int32_t saved = GetDrmLogger()->level;
   // At a lower level the log filter could hide the message, and its absence would then prove
   // nothing about the empty list.
   GetDrmLogger()->level = Pelion::Service::kLogVerbose;
   KelTest::DefaultLogCapture capture;
   DrmFaultMap faults;
   PlaceGroups(*c.module, {}, *a, 2, faults);
   GetDrmLogger()->level = saved;
   EXPECT_EQ(capture.Text().find("PlaceGroupsOneIteration"), std::string::npos);
}

} // namespace
