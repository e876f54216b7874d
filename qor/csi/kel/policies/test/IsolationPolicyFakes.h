// What the isolation policy's tests stand it on: a clock on which the pass's waits pass at
// once, and recording fakes of the cluster manager, the inventory with its host-agent
// operations, and the event poster.
#pragma once

#include "gen/tovan/event/HostEventArgument.h"
#include "gen/tovan/event/VmEventArgument.h"
#include "gen/tovan/event/VmPowerOffOnIsolationEvent.h"
#include "gen/tovan/event/VmShutdownOnIsolationEvent.h"
#include "ostra/MoRef.h"
#include "pelion/core/Exception.h"
#include "pelion/system/test/ManualClock.h"
#include "qor/csi/kel/inventory/test/NullInventoryManager.h"
#include "qor/csi/kel/inventory/test/NullOperationProvider.h"
#include "qor/csi/kel/policies/IsolationEvents.h"
#include "qor/csi/kel/service/test/NullClusterManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace IsolationTest {

constexpr int64_t kSecond = 1000000;

// A wait of the test's own thread moves the clock to the wait's end at once and runs what the
// test planned up to then; waits of other threads see a plain manual clock.
class PassClock : public Pelion::System::Testing::ManualClock {
public:
   int64_t RealWaitUs(int64_t remainingUs) override {
      if (std::this_thread::get_id() != owner) {
         return ManualClock::RealWaitUs(remainingUs);
      }
      waitsMs.push_back(remainingUs / 1000);
      Advance(remainingUs);
      RunDue();
      // A pass that never ends would hang the test: end it the way the test would.
      if (waitsMs.size() == kMaxWaits && onRunaway) {
         ADD_FAILURE() << "the pass did not end";
         onRunaway();
      }
      return 0;
   }
   // `action` runs once the clock reaches `seconds` after the test's start.
   void At(int64_t seconds, std::function<void()> action) {
      plan.emplace(origin + uint64_t(seconds * kSecond), std::move(action));
   }
   // Whole seconds since the test's start.
   int64_t Seconds() { return int64_t(Now() - origin) / kSecond; }
   void RunDue() {
      while (!plan.empty() && plan.begin()->first <= Now()) {
         std::function<void()> action = std::move(plan.begin()->second);
         plan.erase(plan.begin());
         action();
      }
   }

   static constexpr size_t kMaxWaits = 500;
   const std::thread::id owner = std::this_thread::get_id();
   const uint64_t origin = Now();
   std::multimap<uint64_t, std::function<void()>> plan;
   std::vector<int64_t> waitsMs;
   std::function<void()> onRunaway;
};

// Lock checks answer at once with the planned state, or never; power-off files complete at
// once with the planned statuses, or stay queued until cancelled.
class Cluster : public CsiTest::NullClusterManager {
public:
   explicit Cluster(PassClock& clock) : clock(clock) {}

   void GetHostId(std::string& out) override { out = "host-7"; }
   bool CheckIfDatastoresLocked(const std::string& path,
                                const LockCheckCallback& callback) override {
      checks.push_back(path + "@" + std::to_string(clock.Seconds()));
      lastCallback[path] = callback;
      const auto answer = locks.find(path);
      if (answer != locks.end()) {
         callback(path, answer->second);
      }
      return true;
   }
   bool CreatePowerOffFile(const std::string& vmPath,
                           const PowerOffFileCallback& callback) override {
      files.push_back(vmPath);
      if (refused.count(vmPath) != 0) {
         return false;
      }
      std::vector<int>& statuses = fileStatus[vmPath];
      if (statuses.empty()) {
         queued[vmPath] = callback;
         return true;
      }
      const int status = statuses.front();
      statuses.erase(statuses.begin());
      callback(vmPath, status);
      return true;
   }
   // False: a queued creation was cancelled.
   bool CancelPowerOffFileCreation(const std::string& vmPath) override {
      cancelled.push_back(vmPath);
      return queued.erase(vmPath) == 0;
   }
   bool RemovePowerOffFile(const std::string& vmPath) override {
      removed.push_back(vmPath);
      return true;
   }

   PassClock& clock;
   std::map<std::string, LockState> locks;
   // The answers to a VM's file requests in turn; without one the request stays queued.
   std::map<std::string, std::vector<int>> fileStatus;
   std::set<std::string> refused;
   std::map<std::string, PowerOffFileCallback> queued;
   std::map<std::string, LockCheckCallback> lastCallback;
   // "path@seconds".
   std::vector<std::string> checks;
   std::vector<std::string> files;
   std::vector<std::string> cancelled;
   std::vector<std::string> removed;
};

// The VMs of this host in the order listed, and host-agent operations that end at once.
class Inventory : public InventoryTest::NullInventoryManager,
                  public InventoryTest::NullOperationProvider {
public:
   using Vm = Csi::Inventory::Vm;

   Pelion::Ref<Vm> Add(const std::string& id, int32_t power = Csi::Inventory::kPoweredOn,
                       int32_t type = Csi::Inventory::kNonFt) {
      Pelion::Ref<Vm> vm(new Vm(id));
      vm->powerState = power;
      vm->vmType = type;
      vms[id] = vm;
      order.push_back(id);
      return vm;
   }
   void AddDatastore(const std::string& path, int32_t type) {
      Pelion::Ref<Csi::Inventory::Datastore> datastore(new Csi::Inventory::Datastore());
      datastore->path = path;
      datastore->type = type;
      datastores[path] = datastore;
   }

   void GetVmsOnHost(const std::string& hostId, VmList& out) override {
      listedFor.push_back(hostId);
      if (listThrows) {
         throw Pelion::Exception("host agent connection lost");
      }
      for (const std::string& id : order) {
         if (vms.count(id) != 0) {
            out.push_back(new Vm(*vms[id]));
         }
      }
   }
   bool GetVm(const std::string& id, Pelion::Ref<Vm>& out) override {
      const auto found = vms.find(id);
      if (found == vms.end()) {
         return false;
      }
      out = new Vm(*found->second);
      return true;
   }
   bool GetDatastore(const std::string& path,
                     Pelion::Ref<Csi::Inventory::Datastore>& out) override {
      const auto found = datastores.find(path);
      if (found == datastores.end()) {
         return false;
      }
      out = found->second;
      return true;
   }
   bool GetAgentVmHost(const std::string& vmCfgPath, std::string& out) override {
      if (agentVms.count(vmCfgPath) == 0) {
         return false;
      }
      out = "host-7";
      return true;
   }
   void MarkPowerOffCreateRetry(const std::string& id) override { marks.push_back("retry " + id); }
   void MarkPowerOffCreateRetryDone(const std::string& id) override {
      marks.push_back("done " + id);
   }
   Csi::Inventory::InventoryOperationProvider* GetOperationProvider() override { return this; }

   void ShutdownGuestAsync(const std::string& id, const OperationDone& done,
                           const OperationError& error) override {
      End("shutdown " + id, done, error);
   }
   void VmPowerOff(const std::string& id, const OperationDone& done,
                   const OperationError& error) override {
      End("powerOff " + id, done, error);
   }
   void TerminateAsync(const std::string& id, const OperationDone& done,
                       const OperationError& error) override {
      End("terminate " + id, done, error);
   }
   bool IsHostAgentVersionCompatible(const std::string& version) override {
      return version7 && version == "tovan.version.version7";
   }

   std::map<std::string, Pelion::Ref<Vm>> vms;
   std::vector<std::string> order;
   std::map<std::string, Pelion::Ref<Csi::Inventory::Datastore>> datastores;
   std::set<std::string> agentVms;
   bool version7 = false;
   // "operation path": thrown while issuing, or reported through the error callback.
   std::set<std::string> throwing;
   std::set<std::string> failing;
   // "operation path": the VM leaves the inventory before the operation ends.
   std::set<std::string> vanishOn;
   std::vector<std::string> operations;
   std::vector<std::string> marks;
   std::vector<std::string> listedFor;
   // The listing of this host's VMs throws, as when the host agent's connection drops.
   bool listThrows = false;

private:
   void End(const std::string& call, const OperationDone& done, const OperationError& error) {
      operations.push_back(call);
      if (vanishOn.count(call) != 0) {
         vms.erase(call.substr(call.find(' ') + 1));
      }
      if (throwing.count(call) != 0) {
         throw Pelion::Exception("TOVAN operation queue is full");
      }
      if (failing.count(call) != 0) {
         Pelion::Exception refused("refused by the host agent");
         error(&refused);
         return;
      }
      done(Pelion::Ref<Ostra::Any>());
   }
};

// Each event as "<kind> <vm> host=<isolated host>[ result=<shutdown result>]".
class Events : public Csi::Policies::IsolationEventPoster {
public:
   Events() : previous(Csi::Policies::SetIsolationEventPoster(this)) {}
   ~Events() { Csi::Policies::SetIsolationEventPoster(previous); }
   Events(const Events&) = delete;
   Events& operator=(const Events&) = delete;

   void PostVmEvent(const Pelion::Ref<Tovan::Event::Event>& event) override {
      const std::string vm = event->GetVm() != nullptr ? event->GetVm()->GetVm()->GetId() : "";
      if (auto* off = dynamic_cast<Tovan::Event::VmPowerOffOnIsolationEvent*>(event.Get())) {
         EXPECT_FALSE(off->GetTemplate());
         events.push_back("powerOff " + vm + " host=" + off->GetIsolatedHost()->GetHost()->GetId());
         return;
      }
      auto* down = dynamic_cast<Tovan::Event::VmShutdownOnIsolationEvent*>(event.Get());
      ASSERT_NE(down, nullptr);
      EXPECT_FALSE(down->GetTemplate());
      events.push_back("shutdown " + vm + " host=" + down->GetIsolatedHost()->GetHost()->GetId() +
                       " result=" + down->GetShutdownResult().GetValue());
   }

   std::vector<std::string> events;

private:
   Csi::Policies::IsolationEventPoster* previous;
};

} // namespace IsolationTest
