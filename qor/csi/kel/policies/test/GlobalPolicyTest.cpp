// The master's failure processing on the manual clock: VM state changes become watches,
// placements and cancellations, handed to a recording placement manager.
#include "qor/csi/kel/policies/GlobalPolicy.h"

#include "pelion/core/Clock.h"
#include "pelion/system/test/ManualClock.h"
#include "pelion/system/test/ManualScheduler.h"
#include "qor/common/WorkItem.h"
#include "qor/common/test/StringConfig.h"
#include "qor/csi/kel/inventory/test/NullInventoryManager.h"
#include "qor/csi/kel/policies/PlacementAccess.h"
#include "qor/csi/kel/policies/PolicyManager.h"
#include "qor/csi/kel/service/test/NullClusterManager.h"
#include "qor/csi/notifications/kelNotification/Notification.h"
#include "qor/csi/notifications/kelNotification/Notifications.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using Csi::Notifications::VmStateChange;
using Pelion::Ref;
namespace Inventory = Csi::Inventory;

// The clock and the scheduler count in microseconds, so a test's seconds are multiplied by this
// before an advance.
constexpr int64_t kSecond = 1000000;
constexpr char kVm[] = "/orfs/volumes/ds1/vm1/vm1.cfg";
constexpr char kSecondary[] = "/orfs/volumes/ds1/vm1-2/vm1.cfg";
// Lies under the one datastore root that IsKessaDatastore accepts, which is what gives this VM the
// longer watch.
constexpr char kKessaVm[] = "/orfs/volumes/kessa1/vm2/vm2.cfg";
// VmTypeMap stores placement types as plain integers, so the enum values are cast once here for
// use in the expected maps.
constexpr int32_t kFailover = int32_t(Csi::PlacementType::VmFailover);
constexpr int32_t kRestartSecondary = int32_t(Csi::PlacementType::FtRestartSecondary);

class Inventory_ : public InventoryTest::NullInventoryManager {
public:
   // Hands out the stored object itself, not a copy. For an unknown id, out stays as it was and
   // the answer is false.
   bool GetVm(const std::string& id, Ref<Inventory::Vm>& out) override {
      const auto found = vms.find(id);
      if (found == vms.end()) {
         return false;
      }
      out = found->second;
      return true;
   }
   // For a VM that exists but is neither half of an FT pair the answer is false although GetVm has
   // already filled out, so a caller has to go by the return value.
   bool GetFtVm(const std::string& id, Ref<Inventory::Vm>& out) override {
      return GetVm(id, out) &&
             (out->vmType == Inventory::kFtPrimary || out->vmType == Inventory::kFtSecondary);
   }
   // Compares with the bare datastore root, without a trailing slash.
   // "/orfs/volumes/kessa1/vm2/vm2.cfg" itself would not match; it has to be cut down to
   // "/orfs/volumes/kessa1" first.
   bool IsKessaDatastore(const std::string& path) override {
      return path == "/orfs/volumes/kessa1";
   }
   // Adds to out without clearing it. With an empty unprotected set everything in the input
   // passes.
   void FilterUnprotectedVms(const std::map<std::string, int32_t>& in,
                             std::map<std::string, int32_t>& out) override {
      for (const auto& [vm, type] : in) {
         if (unprotected.count(vm) == 0) {
            out[vm] = type;
         }
      }
   }
   // Adding an id a second time replaces its entry, which the FT table test uses to give the same
   // pair new states for each row. Without a pair, ftPairCfg stays as the Vm constructor left it.
   Ref<Inventory::Vm> Add(const std::string& id, int32_t type, int32_t power, int32_t ftState = 0,
                          const char* pair = nullptr) {
      Ref<Inventory::Vm> vm(new Inventory::Vm());
      vm->id = id;
      vm->vmType = type;
      vm->powerState = power;
      vm->ftState = ftState;
      if (pair != nullptr) {
         vm->ftPairCfg = std::string(pair);
      }
      vms[id] = vm;
      return vm;
   }

   std::map<std::string, Ref<Inventory::Vm>> vms;
   std::set<std::string> unprotected;
};

// What the policies hand the placement manager, call by call.
class Placement : public Csi::Policies::PlacementAccess {
public:
   // One recorded call; kind is "place" or "cancel", and vms is the map exactly as it was handed
   // over.
   struct Call {
      std::string kind;
      VmTypeMap vms;
   };
   void AddVmToPlace(const VmTypeMap& vms) override { calls.push_back({"place", vms}); }
   // The call is recorded before the throw, so a failed cancellation still shows up in calls.
   void CancelVmPlacement(const VmTypeMap& vms) override {
      calls.push_back({"cancel", vms});
      if (failCancels) {
         throw Pelion::Exception("the placement side is gone");
      }
   }
   // Keeps the order of the calls and copies the maps, so a result stays valid after calls is
   // cleared for the next case.
   std::vector<VmTypeMap> Of(const std::string& kind) const {
      std::vector<VmTypeMap> out;
      for (const Call& call : calls) {
         if (call.kind == kind) {
            out.push_back(call.vms);
         }
      }
      return out;
   }
   // Both kinds share one list so that a test can check the order between them, such as a
   // cancellation coming before the placement.
   std::vector<Call> calls;
   bool failCancels = false;
};

// Leaves out the fields a test does not name, among them desireProtected and ftState, which the
// tests that need them set afterwards.
Ref<VmStateChange> Change(const std::string& vm, int32_t power, Csi::TriStateFlag protectedFlag,
                          Pelion::Optional<bool> clean = {}) {
   Ref<VmStateChange> change(new VmStateChange(vm));
   change->pwrState = power;
   change->protected_ = protectedFlag;
   // Clean or unclean has a meaning for a power-off alone; with another power state the clean
   // argument is ignored.
   if (power == Inventory::kPoweredOff) {
      change->cleanPwrOff = Csi::TriState<bool>(clean);
   }
   return change;
}

class GlobalPolicyTest : public ::testing::Test {
protected:
   // The fixture's members are built before this runs, so the policy already exists when the fakes
   // are installed. The inventory and cluster holders get plain pointers, and the fixture's
   // references keep those objects alive.
   void SetUp() override {
      Csi::Notifications::Init();
      Inventory::SetInventoryManagerForTests(inventory.Get());
      Csi::Cluster::ClusterManagerHolder() = cluster.Get();
      Csi::Policies::SetPlacementAccess(placement);
   }
   // Takes the fakes out of the global holders before the fixture's members are destroyed;
   // otherwise the holders would keep pointers to freed objects.
   void TearDown() override {
      Csi::Policies::SetPlacementAccess(nullptr);
      Csi::Cluster::ClusterManagerHolder() = nullptr;
      Inventory::SetInventoryManagerForTests(nullptr);
   }

   // One batch of policy work: the changes, then the pending-work pass.
   void Batch(const std::vector<Ref<VmStateChange>>& changes) {
      // Both steps are needed without moving the clock, because the FT table test reads the
      // recorded calls right after the batch.
      policy->ProcessQueuedChanges(changes);
      manager->PerformPendingOperations();
   }
   // Advances from the current time and returns the placements recorded since calls was last
   // cleared, not just those of this step. PlacedAfter(9) followed by PlacedAfter(3) therefore
   // looks at the 12 s mark.
   std::vector<Placement::VmTypeMap> PlacedAfter(int64_t seconds) {
      scheduler->Advance(seconds * kSecond);
      return placement->Of("place");
   }

   // Members are built in the order they are declared and destroyed in reverse, so the settings,
   // clock and scheduler have to come before the objects that use them. The Kessa test expects its
   // placement at 60 s, the same figure as this setting.
   QorTest::StringConfig settings{"<kel><policy><maxMonitorPeriod>60</maxMonitorPeriod>"
                                  "</policy></kel>"};
   Pelion::System::Testing::ManualClock clock;
   Pelion::System::ScopedMonotonicClock useClock{clock};
   Ref<Pelion::System::Testing::ManualScheduler> scheduler{
       new Pelion::System::Testing::ManualScheduler(clock)};
   // Refers to the scheduler, so it has to be declared after it, and it comes before the queue so
   // that the queue is built with the manual scheduler already in place.
   Csi::ScopedWorkItemTarget target{*scheduler};
   Ref<Inventory_> inventory{new Inventory_()};
   Ref<CsiTest::NullClusterManager> cluster{new CsiTest::NullClusterManager()};
   std::shared_ptr<Placement> placement = std::make_shared<Placement>();
   Ref<Csi::WorkQueue> queue{new Csi::WorkQueue("PolicyManager", 1)};
   // The manager, the cache and the policy are built on the same queue, and the policy takes the
   // other two, so it is declared last.
   Ref<Csi::Policies::VmOperations::VmOperationsManager> manager{
       new Csi::Policies::VmOperations::VmOperationsManager(queue.Get())};
   Ref<Csi::Policies::ClusterConfigCache> cache{new Csi::Policies::ClusterConfigCache(queue.Get())};
   Ref<Csi::Policies::GlobalPolicy> policy{
       new Csi::Policies::GlobalPolicy(queue.Get(), manager.Get(), cache.Get())};
};

TEST_F(GlobalPolicyTest, AVmOfADeadHostIsPlacedAfterItsWatch) {
   inventory->Add(kVm, Inventory::kNonFt, Inventory::kPowerUnknown);
   Batch({Change(kVm, Inventory::kPowerUnknown, Csi::kFlagTrue)});
   // The watch ends at 10 s; the pass that finds it over comes with the 3 s rescans.
   EXPECT_TRUE(PlacedAfter(9).empty());
   // That makes 12 s in all. Rescans fall at 3, 6, 9 and 12 s; at 9 s the watch still has a second
   // to run, so the pass at 12 s is the first to find it over.
   const auto placed = PlacedAfter(3);
   ASSERT_EQ(placed.size(), 1u);
   EXPECT_EQ(placed[0], (Placement::VmTypeMap{{kVm, kFailover}}));
   // The other type of placement was cancelled first.
   ASSERT_FALSE(placement->calls.empty());
   EXPECT_EQ(placement->calls.front().kind, "cancel");
   EXPECT_EQ(placement->calls.front().vms, (Placement::VmTypeMap{{kVm, kRestartSecondary}}));
   // The count is still 1 at 72 s, so a placed VM is not placed again by later rescans.
   EXPECT_EQ(PlacedAfter(60).size(), 1u);
}

TEST_F(GlobalPolicyTest, AVmOnAKessaDatastoreIsWatchedLonger) {
   inventory->Add(kKessaVm, Inventory::kNonFt, Inventory::kPowerUnknown);
   Batch({Change(kKessaVm, Inventory::kPowerUnknown, Csi::kFlagTrue)});
   // An ordinary VM would have been placed by 12 s. Here nothing comes until the next line
   // completes 60 s.
   EXPECT_TRUE(PlacedAfter(59).empty());
   EXPECT_EQ(PlacedAfter(1).size(), 1u);
}

TEST_F(GlobalPolicyTest, PowerOffsAreWatchedAsTheyCame) {
   struct Case {
      const char* name;
      Csi::TriStateFlag protectedFlag;
      bool clean;
      bool placed;
   };
   // The first row alone is both clean and flagged as not protected, and it alone brings no
   // placement. A clean power-off of a protected VM, or an unclean one with the flag unset, still
   // ends in a failover.
   const Case cases[] = {
       {"a user's clean power-off", Csi::kFlagFalse, true, false},
       {"a clean power-off of a protected VM", Csi::kFlagTrue, true, true},
       {"an unclean power-off", Csi::kFlagUnset, false, true},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // The clock, the policy and the recorder live on through the loop, so the calls of the row
      // before are dropped here.
      placement->calls.clear();
      // Each row gets a VM path of its own, so a watch left from an earlier row cannot be taken
      // for this one.
      const std::string vm = std::string("/orfs/volumes/ds1/") + c.name + "/vm.cfg";
      inventory->Add(vm, Inventory::kNonFt, Inventory::kPoweredOff);
      Batch({Change(vm, Inventory::kPoweredOff, c.protectedFlag, c.clean)});
      // 30 s leaves ample room for the 10 s watch and the rescan that follows it.
      EXPECT_EQ(PlacedAfter(30).size(), c.placed ? 1u : 0u);
   }
}

TEST_F(GlobalPolicyTest, AnUncleanlyStoppedFtPrimaryIsWatchedWithItsSecondary) {
   // The two entries name each other as pair. Only the primary's change is reported below, so the
   // secondary can be reached just through this link.
   inventory->Add(kVm, Inventory::kFtPrimary, Inventory::kPoweredOff, 2, kSecondary);
   inventory->Add(kSecondary, Inventory::kFtSecondary, Inventory::kPoweredOff, 2, kVm);
   Batch({Change(kVm, Inventory::kPoweredOff, Csi::kFlagTrue, false)});
   const auto placed = PlacedAfter(30);
   // One call has to carry both halves; two calls with one VM each would fail here.
   ASSERT_EQ(placed.size(), 1u);
   // Both halves off: both are placed as failovers.
   EXPECT_EQ(placed[0], (Placement::VmTypeMap{{kSecondary, kFailover}, {kVm, kFailover}}));
}

TEST_F(GlobalPolicyTest, AVmNoLongerToBeProtectedOnlyHasItsPlacementsCancelled) {
   inventory->Add(kVm, Inventory::kNonFt, Inventory::kPowerUnknown);
   Batch({Change(kVm, Inventory::kPowerUnknown, Csi::kFlagTrue)});
   Ref<VmStateChange> unwanted = Change(kVm, Inventory::kPowerUnknown, Csi::kFlagTrue);
   // Same VM and same power state as in the first batch; this flag is the difference that ends the
   // watch.
   unwanted->desireProtected = Csi::kFlagFalse;
   Batch({unwanted});
   EXPECT_TRUE(PlacedAfter(60).empty());
   // Both types are cancelled, one call each, so neither is lost.
   ASSERT_EQ(placement->Of("cancel").size(), 2u);
   EXPECT_EQ(placement->Of("cancel")[0], (Placement::VmTypeMap{{kVm, kFailover}}));
   EXPECT_EQ(placement->Of("cancel")[1], (Placement::VmTypeMap{{kVm, kRestartSecondary}}));
}

TEST_F(GlobalPolicyTest, FtStatesRestartOrCancelTheSecondary) {
   // The placed list holds the expected "place" calls in order, while cancels gives just the
   // number of "cancel" calls, whatever their type.
   struct Case {
      const char* name;
      int32_t ftState;
      int32_t power;
      std::vector<Placement::VmTypeMap> placed;
      size_t cancels;
   };
   // In the last row a running primary with ftState 3 gives one placement, {kVm:
   // kRestartSecondary}, and one cancellation. The map names the primary, not the secondary. The
   // row before it has the same ftState but the primary off, and then no restart is asked for.
   const Case cases[] = {
       {"running", 5, Inventory::kPoweredOn, {}, 2},
       {"disabled", 1, Inventory::kPoweredOn, {}, 1},
       {"needSecondary, primary off", 3, Inventory::kPoweredOff, {}, 1},
       {"needSecondary", 3, Inventory::kPoweredOn, {{{kVm, kRestartSecondary}}}, 1},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      placement->calls.clear();
      inventory->Add(kVm, Inventory::kFtPrimary, c.power, c.ftState, kSecondary);
      // The secondary is the same in each row, so the outcome depends on the primary's values
      // alone.
      inventory->Add(kSecondary, Inventory::kFtSecondary, Inventory::kPoweredOn, 5, kVm);
      Ref<VmStateChange> change(new VmStateChange(kVm));
      change->ftState = c.ftState;
      // A running primary reports its FT state without a power state; only the row with the
      // primary off carries a power change, marked clean.
      if (c.power != Inventory::kPoweredOn) {
         change->pwrState = c.power;
         change->cleanPwrOff = Csi::TriState<bool>::Of(true);
      }
      Batch({change});
      // The clock has not moved since the batch, so the restart has to come from the batch itself
      // and not from a watch running out.
      EXPECT_EQ(placement->Of("place"), c.placed);
      EXPECT_EQ(placement->Of("cancel").size(), c.cancels);
   }
}

TEST_F(GlobalPolicyTest, AFailingCancellationLeavesThePlacementsOfThePass) {
   // From here on each cancellation throws after it has been recorded. The placement expected at
   // 12 s must come through all the same.
   placement->failCancels = true;
   inventory->Add(kVm, Inventory::kNonFt, Inventory::kPowerUnknown);
   KelTest::DefaultLogCapture log;
   Batch({Change(kVm, Inventory::kPowerUnknown, Csi::kFlagTrue)});
   EXPECT_EQ(PlacedAfter(12).size(), 1u);
   // Shows that a cancellation was really tried and threw; without this the placement check would
   // also pass if none had been made.
   EXPECT_TRUE(log.Contains("the placement side is gone"));
}

TEST_F(GlobalPolicyTest, AnUnprotectedVmIsNeverHandedToPlacement) {
   inventory->unprotected.insert(kVm);
   inventory->Add(kVm, Inventory::kNonFt, Inventory::kPowerUnknown);
   Batch({Change(kVm, Inventory::kPowerUnknown, Csi::kFlagTrue)});
   // Calls are recorded even when their map is empty, so a "place" call with the VM merely
   // filtered out of it would fail here too.
   EXPECT_TRUE(PlacedAfter(60).empty());
}

// Adds a running PolicyManager to the fixture. It is started after the fakes are installed and
// stopped before they are removed, so it does not run without them.
class PolicyManagerTest : public GlobalPolicyTest {
protected:
   void SetUp() override {
      GlobalPolicyTest::SetUp();
      policies->Start();
   }
   void TearDown() override {
      policies->Stop();
      GlobalPolicyTest::TearDown();
   }
   // Wraps the state in a notification, as the manager receives it, and checks the answer of
   // Handle, which is false for a state it does not know.
   void State(uint32_t state, bool expected = true) {
      using Notice = Csi::Notifications::Notification<Csi::Notifications::ClusterStateChange>;
      EXPECT_EQ(policies->Handle(Ref<Notice>(new Notice(Ref<Csi::Notifications::ClusterStateChange>(
                    new Csi::Notifications::ClusterStateChange(state))))),
                expected);
   }
   // Built after the members of the base fixture, so the manual clock and scheduler are already in
   // use. Its global policy is not the fixture's own policy member.
   Ref<Csi::Policies::PolicyManager> policies{new Csi::Policies::PolicyManager()};
};

TEST_F(PolicyManagerTest, TheGlobalPolicyRunsOnlyOnTheMaster) {
   KelTest::DefaultLogCapture log;
   State(2);
   EXPECT_FALSE(policies->GetGlobalPolicy().IsEnabled());
   State(3);
   // Reporting the same state again must not enable the policy a second time; the log count of 1
   // below checks that.
   State(3);
   EXPECT_TRUE(policies->GetGlobalPolicy().IsEnabled());
   EXPECT_EQ(log.Count("[GlobalPolicy::OnEnable] Enabling global failure processing policy."), 1);
   // An unknown state is refused and logged, and it leaves the policy enabled as it was.
   State(5, false);
   EXPECT_TRUE(log.Contains("Received unknown cluster state value: (5)"));
   EXPECT_TRUE(policies->GetGlobalPolicy().IsEnabled());
   State(2);
   EXPECT_FALSE(policies->GetGlobalPolicy().IsEnabled());
}

} // namespace
