// The start step over a real inventory: the policies reach the manager, and the managers hear
// their role, the cluster configuration, reservation requests and dump requests through the
// notification lists.
#include "qor/csi/kel/placement/PlacementManagerStart.h"

#include "gen/tovan/cluster/RuvoConfigInfo.h"
#include "gen/tovan/cluster/RuvoVmSettings.h"
#include "ostra/Registration.h"
#include "pelion/core/StringWriter.h"
#include "qor/common/test/ManualWorkItems.h"
#include "qor/common/test/StringConfig.h"
#include "qor/csi/kel/inventory/test/InventoryTestSupport.h"
#include "qor/csi/kel/placement/PlacementManagerListeners.h"
#include "qor/csi/kel/placement/PlacementServiceObject.h"
#include "qor/csi/kel/placement/PlacementTypes.h"
#include "qor/csi/kel/policies/MetroHAManager.h"
#include "qor/csi/kel/policies/PlacementAccess.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Csi::Notifications::ClusterStateChange;
using Csi::Notifications::DumpStateChange;
using Csi::Notifications::Notification;
using Csi::Placement::PlacementManagerImpl;
using Pelion::Ref;

// Posts the role through the notification list rather than calling a manager, so it reaches just
// those managers whose listeners have joined. Callers check the effect right after it, which needs
// the delivery to happen within Notify.
void PostState(uint32_t state) {
   Notification<ClusterStateChange>::Notify(
       new Notification<ClusterStateChange>(new ClusterStateChange(state)));
}

// Requests a dump the same way and reads the writer as soon as Notify returns, so the listeners
// must have written their sections by then.
std::string DumpText() {
   Ref<Pelion::StringWriter> out = Pelion::NewStringWriter();
   Notification<DumpStateChange>::Notify(
       new Notification<DumpStateChange>(new DumpStateChange(out.Get(), 0)));
   return out->GetString();
}

// Whether the dump holds the placement manager's section.
bool DumpHasPlacement() {
   // The line breaks on both sides make this match a whole line, so the name appearing inside some
   // log text or longer line does not count.
   return DumpText().find("\nMODULE = PlacementManagerImpl\n") != std::string::npos;
}

TEST(PlacementManagerStart, ThePoliciesReachAManagerThatHearsItsRole) {
   Ostra::InitTypes();
   KelTest::ScratchDirectory scratch;
   // The slash binds tighter than the plus signs, so the dump path is formed first and then placed
   // between the tags. The scratch directory has to be declared before the configuration that
   // names it.
   QorTest::StringConfig config("<kel><drmDumpDirectory>" + scratch / "dump" +
                                "</drmDumpDirectory></kel>");
   CsiTest::ManualWorkItems work;
   InventoryTest::FakeHostAgent agent;
   InventoryTest::MakeManager(agent);
   ASSERT_TRUE(Csi::Placement::CreatePlacementManager());
   // This Ref keeps the first manager alive after the second start replaces it, which the checks
   // on the replaced manager depend on.
   Ref<PlacementManagerImpl> first(Csi::Placement::GetPlacementManager());
   ASSERT_TRUE(first);
   std::shared_ptr<Csi::Policies::PlacementAccess> access = Csi::Policies::GetPlacementAccess();
   ASSERT_TRUE(access);
   const std::string vm = "/orfs/volumes/ds-a/a.tpx";
   const auto records = [](PlacementManagerImpl& manager) {
      return manager.GetState()->repository->GetVmCount();
   };

   // No role has been posted yet, so the VM is refused and nothing is kept for later: after
   // kMaster the same VM has to be added again to give a record.
   access->AddVmToPlace({{vm, Csi::Placement::kVmFailover}});
   EXPECT_EQ(records(*first), 0u) << "not master yet";
   EXPECT_FALSE(DumpHasPlacement());
   PostState(PlacementManagerImpl::kMaster);
   access->AddVmToPlace({{vm, Csi::Placement::kVmFailover}});
   EXPECT_EQ(records(*first), 1u);
   EXPECT_TRUE(DumpHasPlacement());
   PostState(PlacementManagerImpl::kStartup);
   EXPECT_EQ(records(*first), 0u) << "Startup drops the records";

   // A second start leaves the first manager deaf and the policies with the new one.
   ASSERT_TRUE(Csi::Placement::CreatePlacementManager());
   Ref<PlacementManagerImpl> second(Csi::Placement::GetPlacementManager());
   ASSERT_NE(second.Get(), first.Get());
   // The first manager was returned to kStartup above. Had it heard this kMaster, the direct
   // AddVmToPlace below would create a record in it; the count of 0 shows that it no longer
   // listens.
   PostState(PlacementManagerImpl::kMaster);
   first->AddVmToPlace({{vm, Csi::Placement::kVmFailover}});
   EXPECT_EQ(records(*first), 0u);
   // The access is fetched anew instead of reusing the variable from the first start, as the point
   // is which manager the policies reach now.
   Csi::Policies::GetPlacementAccess()->AddVmToPlace({{vm, Csi::Placement::kVmFailover}});
   EXPECT_EQ(records(*second), 1u);
   // The role goes back to kStartup, which drops the records, before the engines are released.
   PostState(PlacementManagerImpl::kStartup);
   second->ReleaseEngines();
}

TEST(PlacementManagerStart, HostChangesKeepWhatTheManagerActsOn) {
   struct Case {
      Pelion::Optional<int32_t> state;
      bool ploxa;
      Csi::TriStateFlag kessa;
      int32_t wantState;
      bool wantKessa;
   };
   // An absent state becomes -1 in the second row, so it stays distinct from the real state 0 in
   // the third. Of the three flag values, kFlagTrue alone counts as a change; unset and false both
   // give false.
   const Case cases[] = {
       {2, false, Csi::kFlagUnset, 2, false},
       {Pelion::Optional<int32_t>(), true, Csi::kFlagTrue, -1, true},
       {0, false, Csi::kFlagFalse, 0, false},
   };
   for (const Case& c : cases) {
      Ref<Csi::Notifications::HostStateChange> change(
          new Csi::Notifications::HostStateChange("host-2"));
      change->state = c.state;
      change->capacityIncreased = c.ploxa;
      if (c.ploxa) {
         // The map is set but empty. Its presence is what has to come through as
         // hasPloxaNetworkInfo, not its contents.
         change->ploxaNetworkInfoMap = Csi::Inventory::PloxaNetworkInfoMap{};
      }
      change->KessaVmAccessibility = c.kessa;
      const Csi::Placement::PlacementHostChange got =
          Csi::Placement::ToPlacementHostChange(*change);
      EXPECT_EQ(got.hostId, "host-2");
      EXPECT_EQ(got.state, c.wantState);
      EXPECT_EQ(got.capacityIncreased, c.ploxa);
      EXPECT_EQ(got.hasPloxaNetworkInfo, c.ploxa);
      EXPECT_EQ(got.kessaAccessibilityChanged, c.wantKessa);
   }
}

TEST(PlacementManagerStart, TheManagersHearTheConfigurationAndReservationRequests) {
   Ostra::InitTypes();
   KelTest::ScratchDirectory scratch;
   QorTest::StringConfig config("<kel><drmDumpDirectory>" + scratch / "dump" +
                                "</drmDumpDirectory></kel>");
   CsiTest::ManualWorkItems work;
   InventoryTest::FakeHostAgent agent;
   InventoryTest::MakeManager(agent);
   ASSERT_TRUE(Csi::Placement::CreatePlacementManager());
   Ref<PlacementManagerImpl> manager(Csi::Placement::GetPlacementManager());
   EXPECT_TRUE(Csi::MetroHA::GetMetroHAManager()) << "made over the placement data source";
   {
      // The data source's notification callback is the MetroHA manager's: clearing it lets go
      // of the one reference the callback holds.
      Ref<Csi::MetroHA::MetroHAManagerImpl> metro = Csi::MetroHA::GetMetroHAManager();
      // The count includes the local Ref, which stays in place across both readings and so cancels
      // out of the difference.
      const int32_t held = metro->GetRefCount();
      Ref<Csi::Placement::PlacementDataSource> source = manager->GetDataSource();
      // Clearing the callback destroys what it captured. A difference of exactly 1 shows that the
      // callback held one counted reference and so kept the MetroHA manager alive while it was
      // set.
      source->SetNotificationCallback(nullptr);
      EXPECT_EQ(held - metro->GetRefCount(), 1);
   }
   const std::string vm = "/orfs/volumes/ds-a/a.tpx";

   Csi::Placement::PlacementClusterConfig kept;
   // Before the first configuration arrives the manager answers false, so a caller can tell "no
   // configuration yet" from an empty one.
   EXPECT_FALSE(manager->GetClusterConfig(kept));
   Ref<Csi::ConfigInfoEx> cluster(new Csi::ConfigInfoEx());
   Ref<Tovan::Cluster::RuvoConfigInfo> ruvo(new Tovan::Cluster::RuvoConfigInfo());
   Ref<Tovan::Cluster::RuvoVmSettings> defaults(new Tovan::Cluster::RuvoVmSettings());
   // The default record says "high" and the VM has no settings of its own, so looking up the VM
   // must fall back to the default and give 4.
   defaults->SetRestartPriority("high");
   ruvo->SetDefaultVmSettings(defaults.Get());
   cluster->SetRuvoConfig(ruvo.Get());
   using Csi::Notifications::ClusterConfigChange;
   Notification<ClusterConfigChange>::Notify(
       new Notification<ClusterConfigChange>(new ClusterConfigChange(cluster.Get(), {})));
   ASSERT_TRUE(manager->GetClusterConfig(kept));
   EXPECT_TRUE(kept.hasRuvoConfig);
   EXPECT_EQ(manager->GetState()->settings->GetRestartPriority(vm), 4);

   PostState(PlacementManagerImpl::kMaster);
   Ref<Csi::Notifications::VmReservationRequest> request(
       new Csi::Notifications::VmReservationRequest());
   // The request maps the VM to its placement kind. Together with the host id it makes up the line
   // searched for in the dump, which proves that the request reached the reservation manager
   // through the notification list.
   request->vms[vm] = Csi::Placement::kVmReservation;
   request->hostId = "host-3";
   request->issueTime = 5;
   using Csi::Notifications::VmReservationRequest;
   Notification<VmReservationRequest>::Notify(
       new Notification<VmReservationRequest>(request.Get()));
   const std::string dump = DumpText();
   EXPECT_NE(dump.find("\nMODULE=VMCP\n"), std::string::npos);
   // The two fragments differ in origin: the module line shows that the reservation manager
   // answers dump requests, this one that it recorded who asked for the VM.
   EXPECT_NE(dump.find("VmId = " + vm + " , IdOfHostIssueRequest = host-3"), std::string::npos)
       << dump;
   PostState(PlacementManagerImpl::kStartup);
   manager->ReleaseEngines();
}

TEST(PlacementManagerStart, APartialDefaultVmRecordKeepsTheBuiltInValuesItLeavesOut) {
   Ostra::InitTypes();
   KelTest::ScratchDirectory scratch;
   QorTest::StringConfig config("<kel><drmDumpDirectory>" + scratch / "dump" +
                                "</drmDumpDirectory></kel>");
   CsiTest::ManualWorkItems work;
   KelTest::DefaultLogCapture log;
   InventoryTest::FakeHostAgent agent;
   InventoryTest::MakeManager(agent);
   ASSERT_TRUE(Csi::Placement::CreatePlacementManager());
   Ref<PlacementManagerImpl> manager(Csi::Placement::GetPlacementManager());
   const std::string vm = "/orfs/volumes/ds-a/a.tpx";
   // One row is a default record with at most one field filled in, and the priority and time-out
   // that a VM without settings of its own must then get.
   struct Case {
      const char* name;
      std::function<void(Tovan::Cluster::RuvoVmSettings&)> fill;
      int32_t priority;
      int32_t timeout;
   };
   // The built-in values are priority 3 and time-out 600. Each row replaces at most one: "low"
   // gives 2 and leaves 600, a time-out of 30 leaves 3. The first and last rows set neither, so
   // both built-in values must hold.
   const Case kCases[] = {
       {"isolation response only",
        [](Tovan::Cluster::RuvoVmSettings& s) { s.SetIsolationResponse("powerOff"); }, 3, 600},
       {"time-out only", [](Tovan::Cluster::RuvoVmSettings& s) { s.SetRestartPriorityTimeout(30); },
        3, 30},
       {"priority only", [](Tovan::Cluster::RuvoVmSettings& s) { s.SetRestartPriority("low"); }, 2,
        600},
       {"empty record", [](Tovan::Cluster::RuvoVmSettings&) {}, 3, 600},
   };
   using Csi::Notifications::ClusterConfigChange;
   // The rows share one manager, so each configuration replaces the one before. After the time-out
   // row set 30, the next row expects 600 again: a value left out returns to the built-in one and
   // not to the last one heard.
   for (const Case& c : kCases) {
      SCOPED_TRACE(c.name);
      Ref<Csi::ConfigInfoEx> cluster(new Csi::ConfigInfoEx());
      Ref<Tovan::Cluster::RuvoConfigInfo> ruvo(new Tovan::Cluster::RuvoConfigInfo());
      Ref<Tovan::Cluster::RuvoVmSettings> defaults(new Tovan::Cluster::RuvoVmSettings());
      c.fill(*defaults);
      ruvo->SetDefaultVmSettings(defaults.Get());
      cluster->SetRuvoConfig(ruvo.Get());
      Notification<ClusterConfigChange>::Notify(
          new Notification<ClusterConfigChange>(new ClusterConfigChange(cluster.Get(), {})));
      EXPECT_EQ(manager->GetState()->settings->GetRestartPriority(vm), c.priority);
      EXPECT_EQ(manager->GetState()->settings->GetRestartPriorityTimeout(vm), c.timeout);
   }
   // The VM is restarted, not dropped as HA-disabled.
   PostState(PlacementManagerImpl::kMaster);
   // The empty record of the last row is in force here, so this restart rests on the built-in
   // priority alone. If a missing priority were read as disabled, no record would be created and
   // the log line checked below would appear.
   Csi::Policies::GetPlacementAccess()->AddVmToPlace({{vm, Csi::Placement::kVmFailover}});
   EXPECT_EQ(manager->GetState()->repository->GetVmCount(), 1u);
   EXPECT_FALSE(log.Contains("VM is HA disabled"));
   PostState(PlacementManagerImpl::kStartup);
   manager->ReleaseEngines();
}

} // namespace
