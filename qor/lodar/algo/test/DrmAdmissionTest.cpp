// Tests of admission control against the parent pools' reservations.
#include "qor/lodar/algo/drmAdmission.h"
#include "qor/lodar/algo/drmGroup.h"
#include "qor/lodar/algo/drmReason.h"
#include "qor/lodar/algo/drmVm.h"

#include "qor/lodar/algo/test/AlgoFixture.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace {

using namespace Lodar;
using LodarTest::AlgoCluster;
using Pelion::Ref;

// A root and a fixed-size pool of 700 MHz below it, with plenty of memory.
struct PoolCluster : AlgoCluster {
   DrmGroup* pool;
   // Holds one group for each VM, in the order the VMs are added. SortingPassCancelsFromTheEnd
   // relies on this order.
   DrmInitPlaceGroupList groups;

   PoolCluster() {
      AddHost(1, 2000, 16000);
      DrmGroup* root = AddGroup(100, nullptr);
      // The root is far larger than the pool, so it is the pool that decides whether a VM fits.
      root->_alloc._cpu.reservation = 100000;
      root->_alloc._mem.reservation = 1000000;
      pool = AddGroup(101, root);
      root->_alloc._cpu.reservationSet = root->_alloc._mem.reservationSet = true;
      pool->_alloc._cpu.reservation = 700;
      // With expansion off, the pool cannot borrow from the root. Otherwise the root's 100000
      // could cover a request above 700 and the refusals expected below would not happen.
      pool->_alloc._cpu.expandable = 0;
      pool->_alloc._mem.reservation = 500000;
      pool->_alloc._mem.expandable = 0;
      pool->_alloc._cpu.reservationSet = pool->_alloc._mem.reservationSet = true;
   }

   // The VM is charged to the pool and gets a placement group of its own, so it can be cancelled
   // without affecting another. With the default memory reservation of 0, only CPU can refuse it.
   DrmVm* AddPoweringOn(uint64_t id, int32_t cpuReservation, int32_t memReservation = 0) {
      DrmVm* vm = AddVm(id, kDrmPoweringOn, kDrmNoId, pool);
      vm->_hostId = kDrmNoId;
      vm->_alloc._cpu.reservation = cpuReservation;
      vm->_alloc._cpu.reservationSet = true;
      vm->_alloc._mem.reservation = memReservation;
      vm->_alloc._mem.reservationSet = true;
      Ref<DrmInitPlaceGroup> group(new DrmInitPlaceGroup());
      group->AddVm(new DrmInitPlaceVm(vm));
      groups.push_back(group);
      return vm;
   }
};

TEST(DrmAdmission, SortingPassCancelsFromTheEnd) {
   PoolCluster c;
   DrmVm* first = c.AddPoweringOn(10, 600);
   DrmVm* second = c.AddPoweringOn(11, 500);
   // Powering-on VMs already count against the pool before admission runs: 700 - 600 - 500 = -400.
   // Each would fit alone, so only the combined pass can find the shortage.
   ASSERT_EQ(c.pool->GetAvailable(kDrmCpu, false), -400);

   DrmFaultMap faults;
   bool admitted = false;
   AdmissionControl(*c.module, c.groups, faults, admitted);
   EXPECT_TRUE(admitted);
   EXPECT_EQ(first->_powerState, kDrmPoweringOn);
   EXPECT_EQ(second->_powerState, kDrmPoweredOff);
   // Cancelling the last VM returns its 500 to the pool, -400 + 500 = 100. That is no longer
   // negative, so the first VM stays.
   EXPECT_EQ(c.pool->GetAvailable(kDrmCpu, false), 100);
   EXPECT_EQ(FindVmFaults(faults, kDrmReasonPowerOnVm, 10), nullptr);
   FaultEntry entry;
   // The fault is filed under the VM with no host id, because the refusal concerns the pool and
   // not a host. Its unreserved figure is the 100 left after the cancellation.
   ASSERT_TRUE(GetFault(faults, kDrmReasonPowerOnVm, 11, kDrmNoId, entry));
   EXPECT_EQ(entry.fault->GetType(), DrmFaultType::InsufficientCpuResources);
   EXPECT_EQ(entry.fault->unreserved, 100);
   EXPECT_EQ(entry.fault->requested, 500);
}

TEST(DrmAdmission, FirstPassTestsEachVmAloneAndStopsAtItsFirstFailure) {
   PoolCluster c;
   // The requests sit on both sides of the limit: 0 and 700 fit a pool of 700, and 800 does not.
   // Before admission the pool stands at 700 - 1500 = -800, and cancelling VM 12 brings it to
   // exactly 0.
   DrmVm* none = c.AddPoweringOn(10, 0);
   DrmVm* exact = c.AddPoweringOn(11, 700);
   // Fails on CPU; its memory is never looked at though it exceeds the pool as well.
   DrmVm* over = c.AddPoweringOn(12, 800, 900000);
   DrmFaultMap faults;
   bool admitted = false;
   AdmissionControl(*c.module, c.groups, faults, admitted);
   EXPECT_EQ(over->_powerState, kDrmPoweredOff);
   const DrmHostFaults* overFaults = FindVmFaults(faults, kDrmReasonPowerOnVm, 12);
   ASSERT_NE(overFaults, nullptr);
   // A single entry shows that the memory shortage added no second fault.
   ASSERT_EQ(overFaults->size(), 1u);
   EXPECT_EQ(overFaults->begin()->second.fault->GetType(), DrmFaultType::InsufficientCpuResources);
   EXPECT_EQ(none->_powerState, kDrmPoweringOn);
   // 700 of 700 passes the first pass, and with VM 12 cancelled the pool holds it exactly.
   EXPECT_EQ(exact->_powerState, kDrmPoweringOn);
   EXPECT_TRUE(admitted);
   EXPECT_EQ(faults[kDrmReasonPowerOnVm].size(), 1u);
}

TEST(DrmAdmission, NothingLeftToPlace) {
   {
      PoolCluster c;
      DrmFaultMap faults;
      // The flag starts as true so that the test sees the call write false itself, even for an
      // empty list.
      bool admitted = true;
      AdmissionControl(*c.module, c.groups, faults, admitted);
      EXPECT_FALSE(admitted);
   }
   {
      // A powering-on VM that already runs on a host is not examined and admits nothing.
      PoolCluster c;
      // The host is set after the VM has joined its group, so the VM is still in the list and has
      // to be skipped because of its host.
      c.AddPoweringOn(10, 100)->_hostId = 1;
      DrmFaultMap faults;
      bool admitted = true;
      AdmissionControl(*c.module, c.groups, faults, admitted);
      EXPECT_FALSE(admitted);
      EXPECT_TRUE(faults.empty());
   }
}

} // namespace
