// What the VM operation tests put behind the manager: an inventory whose host-agent operations,
// statistics and reservation posts are recorded for the test to answer, a cluster manager
// with a settable host, master and isolation, and a recorder of the reset events.
#pragma once

#include "gen/tovan/event/VmEventArgument.h"
#include "gen/tovan/event/VmRuvoBeingResetEvent.h"
#include "gen/tovan/event/VmRuvoBeingResetWithScreenshotEvent.h"
#include "gen/tovan/event/VmRuvoResetFailedEvent.h"
#include "ostra/MoRef.h"
#include "qor/csi/kel/inventory/test/NullInventoryManager.h"
#include "qor/csi/kel/inventory/test/NullOperationProvider.h"
#include "qor/csi/kel/policies/vmOperations/VmResetEvents.h"
#include "qor/csi/kel/service/test/NullClusterManager.h"

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace PolicyTest {

// Each call as "<operation> <vm id>", with its callbacks kept until the test answers them.
class RecordingOperations : public InventoryTest::NullOperationProvider, public Pelion::ObjectImpl {
public:
   // Holds both callbacks side by side; the test settles the operation by invoking one of them
   // whenever it chooses.
   struct Call {
      std::string name;
      std::string vmId;
      OperationDone done;
      OperationError error;
   };

   void TerminateAsync(const std::string& vmId, const OperationDone& done,
                       const OperationError& error) override {
      Record("terminate", vmId, done, error);
   }
   void VmReset(const std::string& vmId, const OperationDone& done,
                const OperationError& error) override {
      Record("reset", vmId, done, error);
   }
   void VmCreateScreenshot(const std::string& vmId, const OperationDone& done,
                           const OperationError& error) override {
      Record("screenshot", vmId, done, error);
   }
   // One version string is accepted, and only while version6 is set. The guest heartbeat's I/O
   // check picks its counters by this answer.
   bool IsHostAgentVersionCompatible(const std::string& version) override {
      return version == "tovan.version.version6" && version6;
   }

   std::vector<std::string> Names() const {
      std::vector<std::string> names;
      for (const Call& call : calls) {
         names.push_back(call.name + " " + call.vmId);
      }
      return names;
   }
   // Throws on an empty list, where back() would be undefined, so a test that counted on a call
   // fails with a message.
   Call& Last() {
      if (calls.empty()) {
         throw std::runtime_error("no host-agent call");
      }
      return calls.back();
   }

   std::vector<Call> calls;
   bool version6 = true;
   // Thrown when an operation of that name is issued.
   std::map<std::string, std::function<void()>> refuse;

private:
   // The refusal runs before the call is stored: when it throws, nothing is recorded, and an empty
   // list tells the test that the operation never went out. A refusal that returned normally would
   // let the call be recorded.
   void Record(const std::string& name, const std::string& vmId, const OperationDone& done,
               const OperationError& error) {
      // Looked up with find(), since operator[] would insert an empty function for a name without
      // a refusal, and calling that throws std::bad_function_call.
      const auto refusal = refuse.find(name);
      if (refusal != refuse.end()) {
         refusal->second();
      }
      calls.push_back({name, vmId, done, error});
   }
};

class RecordingStats : public Csi::Inventory::StatsProvider, public Pelion::ObjectImpl {
public:
   // Times are in microseconds, so the difference of the two compares directly with a number of
   // seconds times 1000000.
   struct Query {
      std::string vmId;
      int64_t startUs = 0;
      int64_t endUs = 0;
      Pelion::Optional<int32_t> maxSample;
      std::vector<std::string> metrics;
      QueryCallback callback;
   };

   bool SubscribeForQuickStats(const std::string&, QuickStatsCallback) override { return false; }
   void UnsubscribeFromQuickStats(const std::string&) override {}
   // Answers nothing itself: the query is stored and the test invokes its callback later. The
   // metric ids become text during the call, so tests compare plain strings and the array need not
   // outlive it.
   void QueryStats(const std::string& vmKey, const Pelion::System::DateTime& startTime,
                   const Pelion::System::DateTime& endTime,
                   const Pelion::Optional<int32_t>& maxSample, MetricIds* metricIds,
                   QueryCallback callback) override {
      Query query{vmKey,   startTime.ToMicroseconds(), endTime.ToMicroseconds(), maxSample, {},
                  callback};
      for (const auto& element : metricIds->GetElements()) {
         // Unchecked cast: each element of the array has to be a MetricId.
         const auto* id = static_cast<const Tovan::PerformanceManager::MetricId*>(element.Get());
         char counter[16];
         snprintf(counter, sizeof counter, "0x%x", unsigned(id->GetCounterId()));
         query.metrics.push_back(std::string(counter) + "/" + id->GetInstance());
      }
      queries.push_back(query);
   }

   std::vector<Query> queries;
};

// Hands out plain pointers to objects that its own references keep alive, so they are valid as
// long as the inventory is.
class FakeInventory : public InventoryTest::NullInventoryManager {
public:
   Csi::Inventory::InventoryOperationProvider* GetOperationProvider() override {
      return operations.Get();
   }
   Csi::Inventory::StatsProvider* GetStatsProvider() override { return stats.Get(); }
   void PostVmReservationRequest(
       const Pelion::Ref<Csi::Notifications::VmReservationRequest>& request) override {
      reservations.push_back(request);
   }

   Pelion::Ref<RecordingOperations> operations{new RecordingOperations()};
   Pelion::Ref<RecordingStats> stats{new RecordingStats()};
   std::vector<Pelion::Ref<Csi::Notifications::VmReservationRequest>> reservations;
};

// Installed for its scope.
class ScopedFakeInventory {
public:
   ScopedFakeInventory() { Csi::Inventory::SetInventoryManagerForTests(inventory.Get()); }
   // Clears the global before the member reference is released. It sets null and does not put back
   // an earlier inventory, so these scopes must not be nested.
   ~ScopedFakeInventory() { Csi::Inventory::SetInventoryManagerForTests(nullptr); }
   // A copy's destructor would uninstall the inventory while the first object still needs it.
   ScopedFakeInventory(const ScopedFakeInventory&) = delete;
   ScopedFakeInventory& operator=(const ScopedFakeInventory&) = delete;

   FakeInventory* operator->() { return inventory.Get(); }

private:
   Pelion::Ref<FakeInventory> inventory{new FakeInventory()};
};

class FakeRemoteHost : public Csi::Cluster::ClusterManager::RemoteHost {
public:
   explicit FakeRemoteHost(const std::string& id) : id(id) {}
   void Send(const Pelion::Ref<MsgLib::Msg>&) override {}
   const std::string& GetHostId() const override { return id; }

private:
   const std::string id;
};

class FakeCluster : public CsiTest::NullClusterManager {
public:
   void GetHostId(std::string& out) override { out = hostId; }
   // Leaves out untouched when masterId is empty, so the caller's reference must start as null to
   // read that as no master. Each call makes a new host object; compare hosts by id and not by
   // pointer.
   void GetMaster(Pelion::Ref<RemoteHost>& out) override {
      if (!masterId.empty()) {
         out = new FakeRemoteHost(masterId);
      }
   }
   bool IsIsolated() override { return isolated; }

   // By default this is host-2 with host-1 as its master, not isolated.
   std::string hostId = "host-2";
   // Empty: this host is not a slave.
   std::string masterId = "host-1";
   bool isolated = false;
};

class ScopedFakeCluster {
public:
   // The initializer saves the current manager before the body overwrites the holder; the other
   // order would save the fake itself.
   ScopedFakeCluster() : previous(Csi::Cluster::ClusterManagerHolder()) {
      Csi::Cluster::ClusterManagerHolder() = cluster.Get();
   }
   ~ScopedFakeCluster() { Csi::Cluster::ClusterManagerHolder() = previous; }
   ScopedFakeCluster(const ScopedFakeCluster&) = delete;
   ScopedFakeCluster& operator=(const ScopedFakeCluster&) = delete;

   FakeCluster* operator->() { return cluster.Get(); }

private:
   Pelion::Ref<FakeCluster> cluster{new FakeCluster()};
   Pelion::Ref<Csi::Cluster::ClusterManager> previous;
};

// Each event as "<class> <vm id> <reason>[ <screenshot path>]".
class RecordingVmEvents : public Csi::Policies::VmOperations::VmEventPoster {
public:
   // Registers itself and keeps the poster it replaced. The events list is declared before
   // previous, so it is already constructed when the poster becomes reachable.
   RecordingVmEvents() : previous(Csi::Policies::VmOperations::SetVmEventPoster(this)) {}
   // Puts the replaced poster back, so nested recorders must end in the reverse order of their
   // creation.
   ~RecordingVmEvents() { Csi::Policies::VmOperations::SetVmEventPoster(previous); }
   RecordingVmEvents(const RecordingVmEvents&) = delete;
   RecordingVmEvents& operator=(const RecordingVmEvents&) = delete;

   void PostVmEvent(const Pelion::Ref<Tovan::Event::Event>& event) override {
      // An event without a VM argument is recorded with "?" in place of the id.
      const std::string vm = event->GetVm() != nullptr ? event->GetVm()->GetVm()->GetId() : "?";
      // The screenshot class is tried first, so its path is recorded even if the event would also
      // match VmRuvoBeingResetEvent.
      if (const auto* shot =
              dynamic_cast<const Tovan::Event::VmRuvoBeingResetWithScreenshotEvent*>(event.Get())) {
         events.push_back("withScreenshot " + vm + " " + shot->GetReason().GetValue() + " " +
                          shot->GetScreenshotFilePath());
      } else if (const auto* reset =
                     dynamic_cast<const Tovan::Event::VmRuvoBeingResetEvent*>(event.Get())) {
         events.push_back("beingReset " + vm + " " + reset->GetReason().GetValue());
      } else if (dynamic_cast<const Tovan::Event::VmRuvoResetFailedEvent*>(event.Get())) {
         events.push_back("resetFailed " + vm);
      } else {
         // Unknown events are kept too, so that an unexpected one breaks a comparison with the
         // exact list.
         events.push_back("other " + vm);
      }
   }

   std::vector<std::string> events;

private:
   Csi::Policies::VmOperations::VmEventPoster* const previous;
};

} // namespace PolicyTest
