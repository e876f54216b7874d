// Tests of the host view, its checks and its capacity record.
#include "qor/lodar/algo/drmRebalHost.h"

#include "qor/lodar/algo/test/AlgoFixture.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace Lodar;
using LodarTest::AlgoCluster;
using Pelion::Ref;

struct HostFixture : AlgoCluster {
   // The initializer runs after the AlgoCluster base is constructed, so the host can be added to
   // it here.
   DrmHost* host = AddHost(1, 2000, 16000);
   Ref<DrmRebalanceAlgorithm> algorithm;

   // Creates the inventory VM on host 1 and a view of it, but does not add the view to the host
   // view. Tests call AddVm themselves to choose its flags.
   Ref<DrmRebalVm> View(uint64_t id, int32_t state, int32_t vcpus = 2, int32_t mem = 4096) {
      DrmVm* vm = AddVm(id, state, 1, nullptr, vcpus, mem);
      return new DrmRebalVm(vm, 20);
   }
   // The algorithm is built at the first call. Options, statistics and host settings have to be in
   // place before that, since the capacity record is made from them during the build.
   DrmRebalHost& Host() {
      if (!algorithm) {
         algorithm = Build(false);
      }
      return *algorithm->FindHost(1);
   }
};

TEST(DrmRebalHost, SumsSaturateAndSparesStayOutOfTheDemandSums) {
   HostFixture f;
   DrmRebalHost& host = f.Host();
   Ref<DrmRebalVm> running = f.View(10, kDrmPoweredOn);
   Ref<DrmRebalVm> spare = f.View(11, kDrmSpare);
   GetRange(running->_ranges, 2).value = 700;
   running->_demandUpper[kDrmCpu] = 900;
   running->_stablePeriod[kDrmCpu] = 300;
   GetRange(spare->_ranges, 2).value = 50;
   spare->_demandUpper[kDrmCpu] = 80;
   spare->_stablePeriod[kDrmCpu] = 10;
   GetRange(spare->_ranges, 3).value = 40;

   host.AddVm(running.Get(), true, true);
   host.AddVm(spare.Get(), true, true);
   // Entry 2 sums over both VMs, 700 + 50, and the reservation comes from the spare's 40. The
   // upper demand stays at 900 instead of 980 and the stable period at 300 instead of 10, because
   // the spare is left out there.
   EXPECT_EQ(host._cappedDemand[kDrmCpu], 750);
   EXPECT_EQ(host._reserved[kDrmCpu], 40);
   EXPECT_EQ(host._demandUpper[kDrmCpu], 900);
   EXPECT_FLOAT_EQ(host._minStablePeriod[kDrmCpu], 300.0f);

   // Removing more than the sums hold leaves 0, also when removed twice.
   GetRange(running->_ranges, 2).value = 5000;
   host.RemoveVm(running.Get(), true);
   host.RemoveVm(running.Get(), true);
   EXPECT_EQ(host._cappedDemand[kDrmCpu], 0);
   EXPECT_EQ(host._demandUpper[kDrmCpu], 0);
   EXPECT_EQ(host._vms.count(10), 0u);
}

TEST(DrmRebalHost, MinimumStablePeriod) {
   const struct {
      std::vector<float> periods;
      // The result depends on the order of adding. A 0 that comes first stays, as the later 300
      // and 200 do not replace it, while a 0 that follows 200 is passed over.
      float want;
   } cases[] = {{{300, 200}, 200}, {{0, 300, 200}, 0}, {{200, 0}, 200}};
   for (const auto& c : cases) {
      HostFixture f;
      DrmRebalHost& host = f.Host();
      uint64_t id = 10;
      std::vector<Ref<DrmRebalVm>> views;
      for (float period : c.periods) {
         views.push_back(f.View(id++, kDrmPoweredOn));
         views.back()->_stablePeriod[kDrmCpu] = period;
         host.AddVm(views.back().Get(), false, true);
      }
      EXPECT_FLOAT_EQ(host._minStablePeriod[kDrmCpu], c.want) << c.periods.size();
   }
}

TEST(DrmRebalHost, NetworkSumsOnANetworkAwareModule) {
   HostFixture f;
   DrmRebalHost& host = f.Host();
   // The network sums are only of interest on a network-aware module, so the flag is checked
   // before the figures are set.
   ASSERT_TRUE(f.module->_networkAware);
   Ref<DrmRebalVm> vm = f.View(10, kDrmPoweredOn);
   const int32_t figures[4] = {10, 20, 3, 4};
   std::copy(figures, figures + 4, vm->_netFigure);
   host.AddVm(vm.Get(), true, true);
   EXPECT_EQ(host._netSum0, 10);
   EXPECT_EQ(host._netSum1, 20);
   host.RemoveVm(vm.Get(), true);
   EXPECT_EQ(host._netSum0, 10 + 13);
   EXPECT_EQ(host._netSum1, 20 + 3);
   // VM 10 has just been removed and 99 was never there, so neither id is found.
   EXPECT_EQ(host.FindVmIn({10, 99}), kDrmNoId);
}

TEST(DrmRebalHost, HostStatisticsAboveCapacityAreCapped) {
   HostFixture f;
   // The statistics have to exist before Host() builds the views. The CPU figure of 19000 is above
   // the host's 16000 and gets capped, and the memory figure of 15000 is below and kept.
   f.AddHostStats(1, 19000, 15000);
   DrmRebalHost& host = f.Host();
   EXPECT_TRUE(host.ApplyHostStats(*f.algorithm));
   EXPECT_EQ(host._avgUserAvail[kDrmCpu], 16000); // the uncapped raw capacity
   EXPECT_EQ(host._avgUserAvail[kDrmMem], 15000);
   host._cappedDemand[kDrmCpu] = 8000;
   // 8000 of 16000 is half. The last argument is added to the demand first: 8000 - 9000 is
   // negative and counts as 0. With nothing available the load is 0 as well, which avoids the
   // division.
   EXPECT_FLOAT_EQ(host.NormalizedLoad(kDrmCpu, false, 0), 0.5f);
   EXPECT_FLOAT_EQ(host.NormalizedLoad(kDrmCpu, false, -9000), 0.0f);
   host._avgUserAvail[kDrmCpu] = 0;
   EXPECT_FLOAT_EQ(host.NormalizedLoad(kDrmCpu, false, 0), 0.0f);
}

TEST(DrmHostChecks, ReservationAndConsumerFit) {
   HostFixture f;
   DrmRebalHost& host = f.Host();
   // A host that is reserved to the last unit is still within bounds. One more unit is a
   // violation. The ratios are optional, so null may be passed when only the answer matters.
   host._reserved[kDrmCpu] = 16000;
   float ratios[5];
   EXPECT_FALSE(ReservationViolated(host, nullptr));
   host._reserved[kDrmCpu] = 16001;
   host._reserved[kDrmMem] = 8000;
   EXPECT_TRUE(ReservationViolated(host, ratios));
   EXPECT_GT(ratios[kDrmCpu], 1.0f);
   EXPECT_FLOAT_EQ(ratios[kDrmMem], 0.5f);
   host._reservationCapacity[kDrmMem] = 0;
   ReservationViolated(host, ratios);
   EXPECT_FLOAT_EQ(ratios[kDrmMem], 2147483648.0f); // no division by zero
   host._reservationCapacity[kDrmMem] = 16000;

   host._reserved[kDrmCpu] = 0;
   host._reserved[kDrmMem] = 15000;
   Ref<DrmRebalVm> vm = f.View(10, kDrmPoweredOn, 2, 2048);
   // The host has 15000 reserved and this VM asks for 2000 more, together 17000 against 16000. The
   // fault reports that total, not the VM's own share, and both figures are converted from
   // megabytes to bytes.
   GetRange(vm->_ranges, 9).value = 2000;
   FaultEntry fault;
   ASSERT_FALSE(CanHostConsumer(host, *vm, fault, false));
   EXPECT_EQ(fault.fault->GetType(), DrmFaultType::InsufficientHostMemoryCapacity);
   auto* figures = static_cast<ResourceFaultArgument*>(fault.argument.Get());
   EXPECT_EQ(figures->_available, 16000ll * 1048576);
   EXPECT_EQ(figures->_requested, 17000ll * 1048576);
}

TEST(DrmHostChecks, SoundnessAndVmRules) {
   HostFixture f;
   f.AddHost(2, 2000, 16000);
   DrmRebalHost& host = f.Host();
   Ref<DrmRebalVm> a = f.View(10, kDrmPoweredOn);
   Ref<DrmRebalVm> b = f.View(11, kDrmPoweredOn);
   a->Vm().AddAffineVm(11);
   b->Vm().AddAffineVm(10);
   // In state 2 a host is sound only while it is empty. Back in state 1 it may hold VMs, and it is
   // then the missing affine partner that makes the check fail.
   host._hostState = 2;
   EXPECT_TRUE(HostIsSound(host, true));
   host.AddVm(a.Get(), false, true);
   EXPECT_FALSE(HostIsSound(host, true));
   host._hostState = 1;
   EXPECT_FALSE(AffineVmsTogether(host));
   host.AddVm(b.Get(), false, true);
   EXPECT_TRUE(HostIsSound(host, true));
   // The rule is entered on one of the two VMs only, and that is enough for the pair to count as
   // incompatible.
   a->Vm().AddIncompatibleVm(11);
   EXPECT_FALSE(NoIncompatibleVmsTogether(host));

   DrmIdSet all;
   HostIdsInState(*f.algorithm, 7, all);
   EXPECT_EQ(all, (DrmIdSet{1, 2}));
   // Affine VMs without a view or still unplaced do not hold a consumer back.
   Ref<DrmRebalVm> c = f.View(12, kDrmPoweredOn);
   c->Vm().AddAffineVm(99);
   EXPECT_TRUE(AffineVmsAllowHost(*c, 2, *f.algorithm));
}

TEST(HostCapacity, FitChecksInOrder) {
   HostFixture f;
   // The limit is set before Host() is called, because the capacity record reads it when it is
   // made.
   f.host->_vmLimit = 1;
   DrmRebalHost& host = f.Host();
   Ref<DrmRebalVm> first = f.View(10, kDrmPoweredOn);
   host.AddVm(first.Get(), true, true);
   FaultEntry fault;
   Ref<DrmRebalVm> second = f.View(11, kDrmPoweredOn);
   ASSERT_FALSE(host.HasCapacityFor(*second, fault));
   EXPECT_EQ(fault.fault->GetType(), DrmFaultType::InsufficientResources);
   // The only slot is taken, yet a spare still fits, as spares do not count against the VM limit.
   // The checks below use spares so that this limit does not answer first.
   Ref<DrmRebalVm> spare = f.View(12, kDrmSpare);
   EXPECT_TRUE(host.HasCapacityFor(*spare, fault));

   // A VM with a network reservation needs the host's network model.
   spare->Vm()._netVm = new DrmNetVm("vm-12", true);
   ASSERT_FALSE(host.HasCapacityFor(*spare, fault));
   EXPECT_EQ(fault.fault->GetType(), DrmFaultType::InsufficientNetworkCapacity);
   // The network check comes before the CPU check. If the reservation were left in place, its
   // fault would hide the one expected next.
   spare->Vm()._netVm = nullptr;

   // More vCPUs than the host has logical CPUs.
   Ref<DrmRebalVm> wide = f.View(13, kDrmSpare, 32);
   ASSERT_FALSE(host.HasCapacityFor(*wide, fault));
   EXPECT_EQ(fault.fault->GetType(), DrmFaultType::NotEnoughLogicalCpus);
   EXPECT_EQ(fault.fault->vmCpus, 32);
}

TEST(HostCapacity, LimitsFromOptions) {
   const struct {
      const char* option;
      const char* value;
      int32_t vmLimit;
      int32_t maxVms;
      // The largest 64-bit value stands for no bound on memory. With the overcommit option it
      // becomes 16000 plus the given percentage, so 50 gives 24000.
      uint64_t maxMemMb;
   } cases[] = {
       {"LimitVMsPerQueltHost", "5", -1, -1, ~uint64_t{0}},
       {"LimitVMsPerQueltHost", "5", 9, 5, ~uint64_t{0}},
       {"LimitVMsPerQueltHostPercent", "50", 9, 3, ~uint64_t{0}},
       {"MaxHostMemOvercommitPct", "0", 9, 9, 16000},
       {"MaxHostMemOvercommitPct", "50", 9, 9, 24000},
   };
   // The per-host option can only tighten a limit the host has: against 9 it gives 5, but a host
   // with -1 stays at -1. The percentage gives 3, which is not half of the host's 9.
   for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.option) + "=" + c.value);
      AlgoCluster cluster;
      DrmHost* host = cluster.AddHost(1, 2000, 16000);
      host->_vmLimit = c.vmLimit;
      ASSERT_EQ(cluster.Options().SetOption(c.option, c.value), 0);
      HostCapacity capacity(host, cluster.Options(), 2.0f);
      EXPECT_EQ(capacity._maxVms, c.maxVms);
      EXPECT_EQ(capacity._maxMemMb, c.maxMemMb);
   }
}

TEST(HostCapacity, AgentVmsPortsAndCopies) {
   HostFixture f;
   ASSERT_EQ(f.Options().SetOption("NumAgentVmsRequired", "1"), 0);
   f.host->_availPortsPerDvs["dvs"] = 1;
   f.host->_netHost = new DrmNetHost("host-1", {}, {});
   DrmRebalHost& host = f.Host();
   Ref<DrmRebalVm> agent = f.View(10, kDrmPoweredOn);
   agent->Vm()._holdsReservationWhenOff = true;
   Ref<DrmRebalVm> other = f.View(11, kDrmPoweredOn);
   FaultEntry fault;
   // The agent VM is let in because it is what the host still lacks. An ordinary VM is refused
   // until the required agent is present.
   EXPECT_TRUE(host.HasCapacityFor(*agent, fault));
   ASSERT_FALSE(host.HasCapacityFor(*other, fault));
   EXPECT_EQ(fault.fault->GetType(), DrmFaultType::InsufficientAgentVmsDeployed);

   // With the agent in place the check gets as far as the ports. This network needs 2 of them and
   // the switch has 1 left.
   other->Vm()._networks.push_back({0, "dvs", "eth0", 2});
   host.AddVm(agent.Get(), true, true);
   ASSERT_FALSE(host.HasCapacityFor(*other, fault));
   EXPECT_EQ(fault.fault->GetType(), DrmFaultType::CannotAccessNetwork);
   EXPECT_EQ(fault.fault->backing, "dvs");

   // Added without taking ports, removed with giving them back all the same.
   host.AddVm(other.Get(), false, true);
   EXPECT_EQ(host._capacity._availPorts["dvs"], 1);
   host.RemoveVm(other.Get(), true);
   // AddVm left the count at 1 and RemoveVm returned 2, which makes 3. Callers have to pass
   // matching flags to both if the count is to come out even.
   EXPECT_EQ(host._capacity._availPorts["dvs"], 3);

   // A cloned host view has its own network model.
   Ref<DrmRebalHost> clone = host.CloneHost();
   // Trials run on cloned views, and with a shared network model a trial would change the host it
   // was cloned from.
   EXPECT_NE(clone->_capacity._netHost.Get(), host._capacity._netHost.Get());
}

} // namespace
