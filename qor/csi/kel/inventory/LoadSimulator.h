// Artificial load for the inventory and what lies behind it: fake VMs on the local host whose
// power state and memory overhead change at configured rates, posted as if the host agent had
// reported them. Off unless the cluster's advanced settings turn it on.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "qor/common/QorMutex.h"
#include "qor/csi/kel/inventory/Vm.h"
#include "qor/csi/notifications/kelNotification/Changes.h"
#include "qor/csi/notifications/kelNotification/QueueingListener.h"
#include "qor/csi/notifications/kelNotification/VmStateChange.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Csi::Inventory {

class Datastore;

// What the simulator reaches of the inventory and the agent; tests give their own.
struct SimulatorHooks {
   using VmChanges = std::vector<Pelion::Ref<Csi::Notifications::VmStateChange>>;
   // The local host's datastores (copies).
   std::function<void(std::vector<Pelion::Ref<Datastore>>&)> localDatastores;
   // The inventory's id of the local host.
   std::function<std::string()> inventoryHostId;
   // This agent's host id in the cluster.
   std::function<std::string()> clusterHostId;
   // Onto the inventory's update queue, as the host-agent VM monitor posts.
   std::function<void(const VmChanges&)> post;
   std::function<uint32_t()> random;
};
// Through the process-wide inventory and cluster manager.
SimulatorHooks RealSimulatorHooks();

// Hears the cluster configuration on a queue of its own: the cluster manager notifies under
// its configuration lock, which ranks below the simulator's.
class Simulator
    : public Pelion::ObjectImpl,
      public Csi::Notifications::QueueingListener<Csi::Notifications::ClusterConfigChange> {
public:
   // Without a queue the simulator hears no notification (tests apply settings directly).
   explicit Simulator(SimulatorHooks hooks, Csi::WorkQueue* queue = nullptr);

   // Applies the simulator's settings of each configuration in turn.
   void ProcessQueuedChanges(
       const std::vector<Pelion::Ref<Csi::Notifications::ClusterConfigChange>>& changes) override;
   void Apply(const QorRuvo::ClusterAdvancedSettings& settings);

   // The memory overhead after one resource operation with the random value `random`.
   static int64_t NextOverhead(int64_t overhead, uint32_t random);

   // For tests, under the lock.
   int32_t GetWaitTimeMs();
   int32_t GetPowerOpsPerTick();
   int32_t GetResourceOpsPerTick();
   bool IsEnabled();
   bool IsRunning();
   std::vector<std::string> GetVmIds();

   static constexpr int64_t kInitialOverhead = 44040192;
   static constexpr int64_t kOverheadStep = 10485760;
   static constexpr int64_t kMaxOverhead = 314572800;

protected:
   ~Simulator() override = default;

private:
   // With the lock held.
   void CreateVm();
   void DestroyVm();
   void PowerOp(Vm& vm);
   void ResourceOp(Vm& vm);
   Vm& PickVm();
   void Post(const Pelion::Ref<Csi::Notifications::VmStateChange>& change);
   // The work item: ticks while enabled and fake VMs exist.
   void Run();

   const SimulatorHooks hooks;
   const Pelion::Ref<QorMutex> lock;
   bool enabled = false;
   bool running = false;
   uint32_t nextVmNumber = 0;
   std::vector<Pelion::Ref<Vm>> vms;
   int32_t waitTimeMs = 0;
   int32_t powerOpsPerTick = 0;
   int32_t resourceOpsPerTick = 0;
};

// Makes the "Simulator" logger and the one process-wide simulator, which listens for cluster
// configurations for the life of the process. A second call replaces the listener (tests).
Simulator* CreateSimulator(SimulatorHooks hooks = RealSimulatorHooks());

} // namespace Csi::Inventory
