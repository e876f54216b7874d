// The load simulator: settings, fake VMs and the run loop that changes them.
#include "qor/csi/kel/inventory/LoadSimulator.h"

#include "pelion/core/Clock.h"
#include "pelion/core/Log.h"
#include "qor/common/QorLocker.h"
#include "qor/common/QorLoggers.h"
#include "qor/common/WorkItem.h"
#include "qor/csi/kel/agentBase/CsiUtil.h"
#include "qor/csi/kel/agentBase/WorkQueue.h"
#include "qor/csi/kel/inventory/Datastore.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"
#include "qor/csi/kel/service/ClusterManager.h"
#include "qor/csi/notifications/kelNotification/Notification.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace Csi::Inventory {
namespace {

using Pelion::Service::kLogError;
using Pelion::Service::kLogInfo;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;

Pelion::Service::Logger* SimulatorLogger() {
   static Pelion::Service::Logger* const logger = QorGetModuleLogger("Simulator");
   return logger;
}

template <typename... Args> void SimLog(int32_t level, const char* format, const Args&... args) {
   Pelion::Service::Logger* logger = SimulatorLogger();
   if (logger->level >= level) {
      Pelion::Service::Log(logger, level, format, args...);
   }
}

uint64_t SimulatorNowMs() {
   return Pelion::System::GetMonotonicTime() / 1000;
}

int32_t OpsPerTick(double tickFraction, int32_t perMinute) {
   return int32_t(std::lround(float(tickFraction) * float(perMinute)));
}

// One configuration at a time, in the order they came.
Csi::WorkQueue* MakeSimulatorQueue() {
   Csi::WorkQueue* queue = new Csi::WorkQueue("Simulator", 1);
   queue->Start(false);
   return queue;
}

} // namespace

SimulatorHooks RealSimulatorHooks() {
   SimulatorHooks hooks;
   hooks.localDatastores = [](std::vector<Pelion::Ref<Datastore>>& out) {
      if (InventoryManager* inventory = GetInventoryManager()) {
         inventory->GetDatastoresOnHost(inventory->GetHostId(), out);
      }
   };
   hooks.inventoryHostId = [] {
      InventoryManager* inventory = GetInventoryManager();
      return inventory ? inventory->GetHostId() : std::string(kLocalHostId);
   };
   hooks.clusterHostId = [] {
      std::string hostId;
      if (Pelion::Ref<Csi::Cluster::ClusterManager> cluster = Csi::Cluster::GetClusterManager()) {
         cluster->GetHostId(hostId);
      }
      return hostId;
   };
   hooks.post = [](const SimulatorHooks::VmChanges& changes) {
      if (auto* inventory = dynamic_cast<InventoryManagerImpl*>(GetInventoryManager())) {
         inventory->PostVmChanges(changes);
      }
   };
   hooks.random = Csi::ThreadRandom32;
   return hooks;
}

Simulator::Simulator(SimulatorHooks hooks, Csi::WorkQueue* queue)
    : QueueingListener(queue), hooks(std::move(hooks)),
      lock(new QorMutex("SimulatorLock", 11, false)) {}

void Simulator::ProcessQueuedChanges(
    const std::vector<Pelion::Ref<Csi::Notifications::ClusterConfigChange>>& changes) {
   for (const auto& change : changes) {
      if (change) {
         Apply(change->settings);
      }
   }
}

void Simulator::Apply(const QorRuvo::ClusterAdvancedSettings& settings) {
   QorLocker hold(*lock);
   SimLog(kLogVerbose, "%1", "[Processing cluster config");
   SimLog(kLogVerbose, "numPowerOpsPerMinute=%1, numResOpsPerMinute=%2, sendInterval=%3",
          settings.simPowerOpsPerMinute, settings.simResourceOpsPerMinute,
          settings.simSendInterval);
   const double tick = settings.simSendInterval > 0
                           ? double(settings.simSendInterval) * 1000
                           : 60000.0 / double(std::max({1, settings.simPowerOpsPerMinute,
                                                        settings.simResourceOpsPerMinute}));
   // The send interval is bounded well below the 32-bit limit; the clamp only keeps the
   // conversion defined.
   const int32_t newWaitTime =
       int32_t(std::min(std::trunc(tick), double(std::numeric_limits<int32_t>::max())));
   if (newWaitTime < 1) {
      SimLog(kLogError, "waitTime is non-positive: %1", newWaitTime);
      return;
   }
   waitTimeMs = newWaitTime;
   const double tickFraction = tick / 60000;
   powerOpsPerTick = OpsPerTick(tickFraction, settings.simPowerOpsPerMinute);
   resourceOpsPerTick = OpsPerTick(tickFraction, settings.simResourceOpsPerMinute);
   SimLog(kLogVerbose, "waitTime=%1, numPowerOps=%2, numResOps=%3", waitTimeMs, powerOpsPerTick,
          resourceOpsPerTick);

   const bool wasEnabled = enabled;
   enabled = settings.simEnabled;
   if (enabled) {
      const int64_t difference = int64_t(settings.simNumVms) - int64_t(vms.size());
      if (difference > 0) {
         SimLog(kLogVerbose, "Creating %1 vms", difference);
         for (int64_t i = 0; i < difference; ++i) {
            CreateVm();
         }
      } else if (difference < 0) {
         SimLog(kLogVerbose, "Destroying %1 vms", -difference);
         for (int64_t i = 0; i < -difference; ++i) {
            DestroyVm();
         }
      }
   }
   if (wasEnabled && !enabled) {
      SimLog(kLogInfo, "%1", "Stopping simulator");
      while (!vms.empty()) {
         DestroyVm();
      }
   } else if (!wasEnabled && enabled && !running) {
      SimLog(kLogInfo, "%1", "Starting simulator");
      running = true;
      Pelion::Ref<Simulator> self(this);
      Csi::QueueWorkItem("Simulator", [self] { self->Run(); });
   }
   lock->Broadcast();
}

void Simulator::CreateVm() {
   std::vector<Pelion::Ref<Datastore>> datastores;
   hooks.localDatastores(datastores);
   if (datastores.empty()) {
      SimLog(kLogWarning, "%1", "CreateVm: no datastores");
      return;
   }
   std::vector<Pelion::Ref<Datastore>> owned;
   for (const auto& datastore : datastores) {
      if (datastore && datastore->locked) {
         owned.push_back(datastore);
      }
   }
   if (owned.empty()) {
      SimLog(kLogWarning, "%1", "CreateVm: no owned datastores");
      return;
   }
   const Datastore& datastore = *owned[hooks.random() % owned.size()];
   const std::string path =
       datastore.path + "/" + hooks.clusterHostId() + "-" + std::to_string(nextVmNumber++) + ".tpx";
   SimLog(kLogVerbose, "Creating fake vm %1", path);
   Pelion::Ref<Vm> vm(new Vm(path));
   vm->vmType = kFtUnknown;
   vm->powerState = kPoweredOn;
   vm->hosts[hooks.inventoryHostId()] = "";
   vm->overhead = kInitialOverhead;
   vm->ftState = 1;
   vms.push_back(vm);

   Pelion::Ref<Csi::Notifications::VmStateChange> change(
       new Csi::Notifications::VmStateChange(path));
   change->pwrState = int32_t(kPoweredOn);
   change->ftState = 1;
   change->memRes = Csi::TriState<int64_t>::Of(0);
   change->cpuRes = Csi::TriState<int64_t>::Of(0);
   change->overhead = kInitialOverhead;
   Post(change);
}

void Simulator::DestroyVm() {
   if (vms.empty()) {
      return;
   }
   Pelion::Ref<Csi::Notifications::VmStateChange> change(
       new Csi::Notifications::VmStateChange(vms.back()->id));
   change->removed = kFlagTrue;
   vms.pop_back();
   Post(change);
}

void Simulator::PowerOp(Vm& vm) {
   const int32_t state = vm.powerState == kPoweredOn ? kPoweredOff : kPoweredOn;
   Pelion::Ref<Csi::Notifications::VmStateChange> change(
       new Csi::Notifications::VmStateChange(vm.id));
   change->pwrState = state;
   if (state == kPoweredOff) {
      change->cleanPwrOff = Csi::TriState<bool>::Of(true);
   }
   vm.powerState = state;
   Post(change);
}

int64_t Simulator::NextOverhead(int64_t overhead, uint32_t random) {
   const int64_t next = overhead + ((random & 1) != 0 ? kOverheadStep : -kOverheadStep);
   if (next < 0) {
      return kInitialOverhead;
   }
   return next > kMaxOverhead ? next >> 1 : next;
}

void Simulator::ResourceOp(Vm& vm) {
   vm.overhead = NextOverhead(vm.overhead, hooks.random());
   Pelion::Ref<Csi::Notifications::VmStateChange> change(
       new Csi::Notifications::VmStateChange(vm.id));
   change->overhead = vm.overhead;
   Post(change);
}

Vm& Simulator::PickVm() {
   return *vms[hooks.random() % vms.size()];
}

void Simulator::Post(const Pelion::Ref<Csi::Notifications::VmStateChange>& change) {
   hooks.post({change});
}

void Simulator::Run() {
   QorLocker hold(*lock);
   for (;;) {
      if (!enabled) {
         running = false;
         return;
      }
      while (vms.empty() && enabled) {
         lock->Wait(0);
      }
      if (!enabled) {
         continue;
      }
      const uint64_t startSeconds = Pelion::System::GetMonotonicTime() / 1000000;
      uint64_t powerOps = 0;
      uint64_t resourceOps = 0;
      while (enabled && !vms.empty()) {
         for (int32_t i = 0; i < powerOpsPerTick; ++i) {
            PowerOp(PickVm());
            ++powerOps;
         }
         for (int32_t i = 0; i < resourceOpsPerTick; ++i) {
            ResourceOp(PickVm());
            ++resourceOps;
         }
         const uint64_t tickStart = SimulatorNowMs();
         while (enabled) {
            const int64_t remaining = int64_t(waitTimeMs) - int64_t(SimulatorNowMs() - tickStart);
            if (remaining <= 0) {
               break;
            }
            lock->Wait(remaining);
         }
      }
      SimLog(kLogVerbose, "Runtime=%1s, Power ops=%2, Resource ops=%3",
             Pelion::System::GetMonotonicTime() / 1000000 - startSeconds, powerOps, resourceOps);
   }
}

int32_t Simulator::GetWaitTimeMs() {
   QorLocker hold(*lock);
   return waitTimeMs;
}

int32_t Simulator::GetPowerOpsPerTick() {
   QorLocker hold(*lock);
   return powerOpsPerTick;
}

int32_t Simulator::GetResourceOpsPerTick() {
   QorLocker hold(*lock);
   return resourceOpsPerTick;
}

bool Simulator::IsEnabled() {
   QorLocker hold(*lock);
   return enabled;
}

bool Simulator::IsRunning() {
   QorLocker hold(*lock);
   return running;
}

std::vector<std::string> Simulator::GetVmIds() {
   QorLocker hold(*lock);
   std::vector<std::string> ids;
   for (const auto& vm : vms) {
      ids.push_back(vm->id);
   }
   return ids;
}

Simulator* CreateSimulator(SimulatorHooks hooks) {
   SimulatorLogger();
   using Notification = Csi::Notifications::Notification<Csi::Notifications::ClusterConfigChange>;
   static std::atomic<Simulator*> current{nullptr};
   // Every simulator made stays, so that a run loop still queued finds its object.
   static std::vector<Pelion::Ref<Simulator>>* const made =
       new std::vector<Pelion::Ref<Simulator>>();
   Pelion::Ref<Simulator> simulator(new Simulator(std::move(hooks), MakeSimulatorQueue()));
   if (Simulator* earlier = current.load()) {
      Notification::RemoveListener(earlier);
   }
   Notification::AddListener(simulator.Get());
   made->push_back(simulator);
   current.store(simulator.Get());
   return simulator.Get();
}

} // namespace Csi::Inventory
