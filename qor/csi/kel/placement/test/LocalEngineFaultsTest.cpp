// The scheduler's faults as not-placed reports, and a scheduler that fails outright.
#include "qor/csi/kel/placement/test/LocalEngineFixture.h"

#include "pelion/core/Exception.h"
#include "pelion/system/test/ManualScheduler.h"
#include "qor/common/WorkItem.h"
#include "qor/lodar/algo/drmReason.h"

#include <gtest/gtest.h>

namespace {

using namespace PlacementTest;
using Csi::Placement::LocalDrmWrapperPlacementEngine;

// Builds the scheduler's snapshot by hand so that a test can call a single stage of the engine
// with faults or statistics of its own. The fixture `f` is declared first because the other
// members come from its engine; it is therefore also destroyed last.
struct Batch {
   LocalEngineFixture f{"host host-a\nhost host-b\nvm vm-1 power=off\nvm vm-2 power=off\n"};
   Ref<Lodar::DrmSpi> spi;
   LocalDrmWrapperPlacementEngine::HostIndex hosts;
   LocalDrmWrapperPlacementEngine::VmTypes types{{"vm-1", "VmFailover"}, {"vm-2", "VmFailover"}};
   LocalDrmWrapperPlacementEngine::DrmVmList added;

   Batch() {
      spi = f.engine->CreateAlgorithmContext();
      uint64_t next = 2000000;
      // This call fills `hosts`, which adding the VMs and Fault() both need, so it has to come
      // first.
      f.engine->ConstructClusterSnapshot(*spi, next, hosts);
      LocalDrmWrapperPlacementEngine::VmList toPowerOn;
      // The order here decides the order of `added`: the tests take added[0] as vm-1 and added[1]
      // as vm-2.
      for (const char* key : {"vm-1", "vm-2"}) {
         Csi::Placement::PlacementVm vm;
         f.inventory.FindVm(key, vm);
         toPowerOn.push_back(vm);
      }
      Csi::Placement::NotPlacedList notPlaced;
      f.engine->AddToBePlacedVmsToSnapshot(*spi, toPowerOn, types, hosts, {}, next, notPlaced,
                                           added);
   }
   // Records a fault for one VM on one host as the scheduler would for a power-on. `host` has to
   // name a host of the snapshot, since at() throws otherwise.
   void Fault(const Lodar::DrmVm& vm, const char* host, Lodar::DrmFaultType type,
              Lodar::DrmFaultMap& faults) {
      Lodar::AddFault(faults, Lodar::kDrmReasonPowerOnVm, vm.GetId(), hosts.at(host)->GetId(),
                      {new Lodar::DrmFault(type), nullptr});
   }
};

// vm-1 fails on both hosts, with an uninformative fault on one and a memory shortage on the other;
// vm-2 has the uninformative fault alone.
TEST(LocalEngineFaults, TheFirstRealFaultNamesTheHost) {
   Batch b;
   Lodar::DrmFaultMap faults;
   // The snapshot assigns the ids, so the test looks up which host has the lower one and gives it
   // the InvalidState fault. In id order the real fault then comes second, and a report that
   // simply took the first would name the wrong host.
   const std::string first =
       b.hosts.at("host-a")->GetId() < b.hosts.at("host-b")->GetId() ? "host-a" : "host-b";
   const std::string second = first == "host-a" ? "host-b" : "host-a";
   b.Fault(*b.added[0], first.c_str(), Lodar::DrmFaultType::InvalidState, faults);
   b.Fault(*b.added[0], second.c_str(), Lodar::DrmFaultType::InsufficientMemoryResources, faults);
   b.Fault(*b.added[1], first.c_str(), Lodar::DrmFaultType::InvalidState, faults);
   Csi::Placement::NotPlacedList unplaced;
   b.f.engine->HandleLodarFault(faults, b.added, *b.spi, b.types, unplaced);
   ASSERT_EQ(unplaced.size(), 2u);
   const Csi::NotPlacedVmInfo& one = *unplaced.front();
   EXPECT_EQ(one.GetVm(), "vm-1");
   EXPECT_EQ(one.GetVmStatus(), "VmCannotPlace");
   // The report carries two faults: the general one for the VM and, as the event fault, the
   // specific shortage found on the host.
   EXPECT_EQ(Csi::Placement::FaultTypeName(one.GetFault()), "InsufficientResourcesFault");
   EXPECT_EQ(Csi::Placement::FaultTypeName(one.GetEventFault()),
             "InsufficientMemoryResourcesFault");
   EXPECT_EQ(*one.GetHost(), second);
   const Csi::NotPlacedVmInfo& two = *unplaced.back();
   // With no better fault to choose, InvalidState itself is reported, so vm-2 is not silently
   // dropped.
   EXPECT_EQ(Csi::Placement::FaultTypeName(two.GetFault()), "InvalidState");
   EXPECT_TRUE(b.f.log.Contains("not placed due to invalid state"));
}

TEST(LocalEngineFaults, AFailingSchedulerLeavesEveryVmUnplaceable) {
   Batch b;
   // Without statistics the scheduler refuses the model.
   b.spi->_statsCache = new Lodar::DrmDomainStats(60, 1);
   Csi::Placement::NotPlacedList notPlaced;
   Lodar::DrmRecommendationList recommendations;
   // The scheduler's exception must not leave this call: it becomes a false result, with a
   // not-placed entry for each of the two VMs, so the requester still gets an answer about both.
   EXPECT_FALSE(b.f.engine->InvokeLodarMultiplePasses(*b.spi, b.added, b.hosts, b.types, notPlaced,
                                                      recommendations));
   EXPECT_TRUE(recommendations.empty());
   ASSERT_EQ(notPlaced.size(), 2u);
   for (const auto& info : notPlaced) {
      EXPECT_EQ(info->GetVmStatus(), "VmCannotPlace");
      EXPECT_EQ(Csi::Placement::FaultTypeName(info->GetFault()), "InvalidState");
   }
   EXPECT_TRUE(b.f.log.Contains("Algo returns error"));
   EXPECT_TRUE(b.f.log.Contains("Algorithm throws exception tovan.fault.InvalidState"));
}

// The pool's answer at its limit: a work item is refused.
class RefusingQueue : public Pelion::System::Testing::ManualScheduler {
public:
   using ManualScheduler::ManualScheduler;
   void QueueWork(const Pelion::Functor<void>&) override {
      throw Pelion::Exception("Too many queued work items");
   }
};

TEST(LocalEngineFaults, ARequestWhoseLoopCannotBePostedIsRefusedAndTheNextOnePostsIt) {
   LocalEngineFixture f{"host host-a\nvm vm-1 power=off\n"};
   // The VM is registered before the first request, and the second one below relies on the same
   // registration.
   f.state->repository->AddVm(Csi::Placement::kVmFailover, "vm-1");
   {
      // The refusing queue receives work items only inside this block. Leaving it destroys
      // `target` before the queue and clock it depends on, and later work goes to the fixture's
      // own scheduler again.
      Pelion::System::Testing::ManualClock clock;
      Ref<RefusingQueue> refusing(new RefusingQueue(clock));
      Csi::ScopedWorkItemTarget target(*refusing);
      EXPECT_FALSE(f.engine->SendPlacementRequest(MakeRequest(1, {{"vm-1", "VmFailover"}})));
   }
   EXPECT_TRUE(f.log.Contains("Could not post the engine's loop: Too many queued work items"));
   // Running whatever is due at the current time shows that the refused request left no loop
   // behind to produce an update.
   f.work.Advance(0);
   EXPECT_TRUE(f.updates.empty());

   // The same engine has to recover: had the failed post left the loop marked as posted, this
   // request would wait forever and no placement would come back.
   EXPECT_EQ(f.PlaceOne({{"vm-1", "VmFailover"}}),
             (std::map<std::string, std::string>{{"vm-1", "host-a"}}));
   ASSERT_EQ(f.updates.size(), 1u);
   EXPECT_EQ(f.updates[0]->GetRequestId(), 1);
}

} // namespace
