// What the failover execution needs of the inventory and, through it, of the local host
// agent. The execution module owns this view; the start sequence registers the inventory's
// implementation with SetExecutionInventory before the execution manager is made.
#pragma once

#include "gen/tovan/vm/ConfigSpec.h"
#include "ostra/Any.h"
#include "ostra/MethodFault.h"
#include "ostra/MoRef.h"
#include "pelion/core/Functor.h"
#include "pelion/core/Object.h"
#include "pelion/core/Optional.h"
#include "pelion/core/Ref.h"
#include "qor/csi/kel/inventory/Host.h"
#include "qor/csi/kel/inventory/Vm.h"

#include <cstdint>
#include <string>

namespace Csi::Execution {

// Thread safe. Lookups answer false and leave their out-parameter alone when they find
// nothing. Host-agent operations throw the host agent's faults as Ostra::MethodFault
// exceptions, and Tovan::Fault::InvalidKey for a VM not registered on this host.
class ExecutionInventory : public virtual Pelion::Object {
public:
   // A tracked task's end: the result (may be null), or the fault. The callback answers true
   // when the action is done with the task's operation.
   using TaskSucceeded = Pelion::Functor<bool, Ostra::Any*>;
   using TaskFailed = Pelion::Functor<bool, Ostra::MethodFault*>;
   // How the running operation tracks a task: its progress value and fallback poll (-2: the
   // configured one).
   struct Tracking {
      int32_t progress = 0;
      int32_t pollMs = -2;
   };

   // The id under which the inventory knows this host.
   virtual std::string GetLocalHostId() = 0;
   virtual bool GetVm(const std::string& cfgPath, Pelion::Ref<Csi::Inventory::Vm>& out) = 0;
   virtual bool GetHost(const std::string& hostId, Pelion::Ref<Csi::Inventory::Host>& out) = 0;
   // The VM as registered on this host; refreshes `out` when found.
   virtual bool GetRegisteredVm(const std::string& cfgPath,
                                Pelion::Ref<Csi::Inventory::Vm>& out) = 0;
   // The cluster's shares per virtual CPU and per MB; throws a Pelion::Exception when they
   // cannot be computed.
   virtual void CalculateSharesPerRsc(double& perVcpu, double& perMb) = 0;
   // Writes the VM's changed flattened shares into `spec`; true when it needs a reconfigure.
   virtual bool FlattenShares(const std::string& cfgPath, double perVcpu, double perMb,
                              Tovan::Vm::ConfigSpec* spec) = 0;
   // The VM's power-off counts as done by this agent.
   virtual void ProcessKelPowerOffReport(const std::string& cfgPath) = 0;
   virtual bool IsOnKessaDatastore(const std::string& path) = 0;
   virtual bool IsOnPlyxDatastore(const std::string& path) = 0;
   // The datastore root of a path; "" when none.
   virtual std::string GetDatastorePath(const std::string& path) = 0;

   // The local host agent's operations.
   virtual Pelion::Ref<Ostra::MoRef> RegisterVm(const std::string& cfgPath) = 0;
   virtual void ReloadVmOnHost(const std::string& cfgPath) = 0;
   // The FT role of the VM's configuration (2: secondary); unset when the host agent reports
   // no configuration.
   virtual Pelion::Optional<int32_t> GetVmFtRole(const std::string& cfgPath) = 0;
   virtual bool IsVmCleanlyPoweredOff(const std::string& cfgPath) = 0;
   virtual Pelion::Ref<Ostra::MoRef> ReconfigureVm(const std::string& cfgPath,
                                                   Tovan::Vm::ConfigSpec* spec) = 0;
   virtual Pelion::Ref<Ostra::MoRef> PowerOnVm(const std::string& cfgPath) = 0;
   virtual void LoadDVPort(const std::string& switchUuid, const std::string& portKey,
                           const std::string& filePath) = 0;
   virtual Pelion::Ref<Ostra::MoRef> StartSecondaryOnRemoteHost(const std::string& primary,
                                                                const std::string& secondaryCfgPath,
                                                                const std::string& address,
                                                                int32_t port,
                                                                const std::string& thumbprint) = 0;
   virtual void AnswerVm(const std::string& cfgPath, const std::string& questionId,
                         const std::string& choiceKey) = 0;
   // A step that another thread hands back to an operation; it answers as a task callback.
   using Step = Pelion::Functor<bool>;
   using Resume = Pelion::Functor<void, const Step&>;
   // Keeps the operation running on this thread open after its current step; what it returns
   // runs a step as the operation's next one (on the caller's thread without an operation).
   virtual Resume HoldOperation() = 0;
   // Hands the task to the operation running on this thread; exactly one callback runs
   // when the task ends.
   virtual void TrackTask(Ostra::MoRef* task, const Tracking& tracking,
                          const TaskSucceeded& succeeded, const TaskFailed& failed) = 0;

protected:
   ~ExecutionInventory() override = default;
};

// The registered view; null before SetExecutionInventory. Thread safe.
Pelion::Ref<ExecutionInventory> GetExecutionInventory();
// Registers `inventory` (null: none), replacing an earlier one.
void SetExecutionInventory(const Pelion::Ref<ExecutionInventory>& inventory);

} // namespace Csi::Execution
