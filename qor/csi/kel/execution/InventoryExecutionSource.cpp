// The execution's inventory view: lookups from the inventory manager, host-agent operations
// through its operation provider, tasks tracked by the running operation.
#include "qor/csi/kel/execution/InventoryExecutionSource.h"

#include "gen/tovan/TaskInfo.h"
#include "gen/tovan/fault/InvalidKey.h"
#include "gen/tovan/vm/FaultToleranceConfigInfo.h"
#include "ostra/FaultThrow.h"
#include "pelion/core/ObjectImpl.h"
#include "qor/common/QorLro.h"
#include "qor/common/QorThreadData.h"
#include "qor/csi/kel/agentBase/CsiUtil.h"
#include "qor/csi/kel/execution/ExecutionLogger.h"
#include "qor/csi/kel/execution/ExecutionManagerImpl.h"
#include "qor/csi/kel/execution/ExecutionPlacement.h"
#include "qor/csi/kel/hal/KelTaskInfo.h"
#include "qor/csi/kel/placement/PlacementServiceObject.h"

#include <memory>

namespace Csi::Execution {
namespace {

// Answers the execution's questions about VMs, hosts and datastores from the inventory manager,
// and sends work for the host agent to that manager's operation provider. Operations that run as
// tasks hand back a task reference, which the caller passes to TrackTask together with its success
// and failure callbacks. TrackTask and HoldOperation both act on the operation found in the
// calling thread's QorThreadData, so they must be called on the thread that is running it. The
// object keeps no results of its own: each lookup asks the inventory again.
class InventoryExecutionSource : public ExecutionInventory, public Pelion::ObjectImpl {
public:
   InventoryExecutionSource(Csi::Inventory::InventoryManager& inventory,
                            Pelion::Ref<Csi::Cluster::ClusterManager> cluster)
       : inventory(inventory), cluster(std::move(cluster)) {}

   // The inventory's own id, the one placement's recommendations name this host by.
   std::string GetLocalHostId() override { return inventory.GetHostId(); }
   bool GetVm(const std::string& cfgPath, Pelion::Ref<Csi::Inventory::Vm>& out) override {
      return inventory.GetVm(cfgPath, out);
   }
   // Accepts either name for this host. If the inventory calls it "host-12" and the cluster calls
   // it "h-7", a lookup of "h-7" is turned into one of "host-12", while any other id goes through
   // unchanged.
   bool GetHost(const std::string& hostId, Pelion::Ref<Csi::Inventory::Host>& out) override {
      std::string clusterHostId;
      // Without a cluster manager the cluster id stays empty, and the emptiness test below then
      // keeps an empty hostId from being taken for this host.
      if (cluster) {
         cluster->GetHostId(clusterHostId);
      }
      Pelion::Ref<Csi::Inventory::Host> found;
      inventory.GetHost(!clusterHostId.empty() && hostId == clusterHostId ? inventory.GetHostId()
                                                                          : hostId,
                        found);
      // The result is gathered in a local reference first, so a failed lookup leaves the caller's
      // out as it was.
      if (!found) {
         return false;
      }
      out = found;
      return true;
   }
   // Looks only among this host's VMs, through GetLocalVm, where GetVm asks the inventory without
   // that limit.
   bool GetRegisteredVm(const std::string& cfgPath, Pelion::Ref<Csi::Inventory::Vm>& out) override {
      return inventory.GetLocalVm(cfgPath, out);
   }
   void CalculateSharesPerRsc(double& perVcpu, double& perMb) override {
      inventory.CalculateSharesPerRsc(perVcpu, perMb);
   }
   bool FlattenShares(const std::string& cfgPath, double perVcpu, double perMb,
                      Tovan::Vm::ConfigSpec* spec) override {
      // The inventory writes into the caller's spec, never replaces it.
      Pelion::Ref<Tovan::Vm::ConfigSpec> held(spec);
      return inventory.FlattenShares(cfgPath, perVcpu, perMb, held);
   }
   void ProcessKelPowerOffReport(const std::string& cfgPath) override {
      inventory.ReportKelPowerOff(cfgPath);
   }
   // A path outside the datastore mount point yields an empty root and so answers false without
   // asking the inventory. IsOnPlyxDatastore works the same way.
   bool IsOnKessaDatastore(const std::string& path) override {
      const std::string root = GetDatastorePath(path);
      return !root.empty() && inventory.IsKessaDatastore(root);
   }
   bool IsOnPlyxDatastore(const std::string& path) override {
      const std::string root = GetDatastorePath(path);
      return !root.empty() && inventory.IsPlyxDatastore(root);
   }
   // Only a path below the datastores' mount point has a root.
   std::string GetDatastorePath(const std::string& path) override {
      static const std::string kMountPoint = "/orfs/volumes/";
      // The prefix must match in full and something must follow it: "/orfs/volumes/ds1/a.cfg" goes
      // on to the shared helper, while "/tmp/a.cfg" and the bare "/orfs/volumes/" give an empty
      // string. A path shorter than the prefix simply compares unequal.
      if (path.compare(0, kMountPoint.size(), kMountPoint) != 0 ||
          path.size() == kMountPoint.size()) {
         return std::string();
      }
      return Csi::GetDatastorePath(path);
   }

   // The provider fills in the task through its last argument. If it leaves the reference null,
   // the null is returned as it is, and TrackTask later reports it as a failure; ReconfigureVm and
   // PowerOnVm follow the same pattern.
   Pelion::Ref<Ostra::MoRef> RegisterVm(const std::string& cfgPath) override {
      Pelion::Ref<Ostra::MoRef> task;
      Operations().RegisterVm(cfgPath, Pelion::Optional<std::string>(), task);
      return task;
   }
   // Gives back no task, unlike RegisterVm, so there is nothing to pass to TrackTask afterwards.
   void ReloadVmOnHost(const std::string& cfgPath) override { Operations().ReloadVm(cfgPath); }
   Pelion::Optional<int32_t> GetVmFtRole(const std::string& cfgPath) override {
      Pelion::Ref<Tovan::Vm::ConfigInfo> config;
      Operations().GetVmConfig(cfgPath, config);
      // An unset result covers both a VM without a configuration and one without fault tolerance
      // information, so callers must test it before reading a role.
      if (!config || config->GetFtInfo() == nullptr) {
         return Pelion::Optional<int32_t>();
      }
      return Pelion::Optional<int32_t>(config->GetFtInfo()->GetRole());
   }
   bool IsVmCleanlyPoweredOff(const std::string& cfgPath) override {
      return Operations().IsVmCleanlyPoweredOff(cfgPath);
   }
   Pelion::Ref<Ostra::MoRef> ReconfigureVm(const std::string& cfgPath,
                                           Tovan::Vm::ConfigSpec* spec) override {
      Pelion::Ref<Ostra::MoRef> task;
      Operations().ReconfigureVm(cfgPath, Pelion::Ref<Tovan::Vm::ConfigSpec>(spec), task);
      return task;
   }
   Pelion::Ref<Ostra::MoRef> PowerOnVm(const std::string& cfgPath) override {
      Pelion::Ref<Ostra::MoRef> task;
      Operations().PowerOnVm(cfgPath, task);
      return task;
   }
   void LoadDVPort(const std::string& switchUuid, const std::string& portKey,
                   const std::string& filePath) override {
      Operations().LoadDVPort(switchUuid, portKey, filePath);
   }
   // The host agent names the primary by its own id.
   Pelion::Ref<Ostra::MoRef> StartSecondaryOnRemoteHost(const std::string& primary,
                                                        const std::string& secondaryCfgPath,
                                                        const std::string& address, int32_t port,
                                                        const std::string& thumbprint) override {
      Pelion::Ref<Csi::Inventory::Vm> vm;
      // The primary must be registered on this host, because its localKovdMoId is read from the
      // local record. Otherwise the InvalidKey fault carrying the given path is thrown before any
      // request is made, and no task exists.
      if (!inventory.GetLocalVm(primary, vm)) {
         Pelion::Ref<Tovan::Fault::InvalidKey> fault(new Tovan::Fault::InvalidKey());
         fault->SetKey(primary);
         throw Tovan::Fault::InvalidKey::Exception(fault.Get());
      }
      Pelion::Ref<Ostra::MoRef> task;
      Operations().StartSecondary(vm->localKovdMoId, secondaryCfgPath, address, port, thumbprint,
                                  task);
      return task;
   }
   void AnswerVm(const std::string& cfgPath, const std::string& questionId,
                 const std::string& choiceKey) override {
      Operations().AnswerVmQuestion(cfgPath, questionId, choiceKey);
   }
   // Returns the function through which the caller later supplies its next step. The reference
   // captured in it keeps the operation alive until the function is dropped, even if the thread
   // has moved on to other work.
   Resume HoldOperation() override {
      QorThreadData* thread = QorThreadData::Get();
      Pelion::Ref<QorLRO> operation(thread != nullptr ? thread->currentOperation : nullptr);
      if (!operation) {
         // With no operation on this thread there is nothing to hold, so the step runs at once, on
         // whichever thread calls the returned function.
         return Resume([](const Step& step) { step(); });
      }
      operation->MarkStarted();
      return Resume([operation](const Step& step) {
         // The step is copied into the continuation because the caller's reference may be gone by
         // the time the operation runs it.
         operation->SetContinuation(QorLRO::Continuation([step] { return step(); }));
      });
   }
   // Failures to begin tracking are reported through the failed callback before this method
   // returns, so callers must be ready for that callback while still inside the call.
   void TrackTask(Ostra::MoRef* task, const Tracking& tracking, const TaskSucceeded& succeeded,
                  const TaskFailed& failed) override {
      QorThreadData* thread = QorThreadData::Get();
      QorLRO* operation = thread != nullptr ? thread->currentOperation : nullptr;
      if (operation == nullptr || task == nullptr) {
         // The operation is tested first, so when both are missing the message names the
         // operation.
         Pelion::Ref<Ostra::MethodFault> fault = Ostra::CreateSystemError(
             operation == nullptr ? "No operation to track the task" : "No task to track");
         // The local reference holds the fault only for the length of this call; a callback that
         // needs it longer must take its own reference.
         failed(fault.Get());
         return;
      }
      std::shared_ptr<KelTaskInfoListener> listener;
      try {
         listener = std::make_shared<KelTaskInfoListener>();
      } catch (const Ostra::MethodFault::Exception& e) {
         failed(e.GetFault());
         return;
      }
      operation->TrackInBackground(
          listener, task,
          [succeeded](Tovan::TaskInfo* info) {
             // A finished task without an info object still counts as success, with a null result,
             // so the callback must accept null.
             return succeeded(info != nullptr ? info->GetResult() : nullptr);
          },
          failed, tracking.progress, -2, nullptr, 2, tracking.pollMs);
   }

protected:
   ~InventoryExecutionSource() override = default;

private:
   // Every inventory manager carries its operations.
   Csi::Inventory::InventoryOperationProvider& Operations() {
      Csi::Inventory::InventoryOperationProvider* operations = inventory.GetOperationProvider();
      // Checked on each call, so a missing provider surfaces as a system error in the operation
      // that needed it instead of a null dereference.
      if (operations == nullptr) {
         Ostra::ThrowSystemError("The inventory has no host-agent operations");
      }
      return *operations;
   }

   // Held by plain reference, so this object does not keep the inventory alive, whereas the
   // cluster manager below is held by a counted reference and may be null.
   Csi::Inventory::InventoryManager& inventory;
   const Pelion::Ref<Csi::Cluster::ClusterManager> cluster;
};

} // namespace

Pelion::Ref<ExecutionInventory>
MakeInventoryExecutionSource(Csi::Inventory::InventoryManager& inventory,
                             const Pelion::Ref<Csi::Cluster::ClusterManager>& cluster) {
   return Pelion::Ref<ExecutionInventory>(new InventoryExecutionSource(inventory, cluster));
}

bool InitExecutionManager() {
   GetExecutionLogger();
   Csi::Inventory::InventoryManager* inventory = Csi::Inventory::GetInventoryManager();
   if (inventory == nullptr) {
      LogAt(kLogError, "[%1] The inventory is missing", "Csi::Execution::InitExecutionManager");
      return false;
   }
   Pelion::Ref<Csi::Cluster::ClusterManager> cluster = Csi::Cluster::GetClusterManager();
   // Must come before the manager is made, since the constructor call below fetches this view back
   // through GetExecutionInventory.
   SetExecutionInventory(MakeInventoryExecutionSource(*inventory, cluster));
   Csi::Placement::PlacementManagerImpl* placement = Csi::Placement::GetPlacementManager();
   Pelion::Ref<ExecutionManagerImpl> manager(new ExecutionManagerImpl(
       GetExecutionInventory(), MakeExecutionPlacement(placement), cluster));
   PublishExecutionManager(manager);
   // Placement learns of the manager only after Init succeeds, so a failed start never leaves it
   // holding one that did not initialise.
   if (!manager->Init()) {
      return false;
   }
   // The master's placement hands its recommendations to the manager made here.
   if (placement != nullptr) {
      placement->SetExecutionManager(manager);
   }
   return true;
}

} // namespace Csi::Execution
