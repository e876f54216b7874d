// The host-agent operations that go through the bounded operation queue.
#include "gen/tovan/fault/CannotAccessVmComponent.h"
#include "qor/csi/kel/inventory/HostAgentOperationSupport.h"

namespace Csi::Inventory {
namespace {

using QueuedResult = InventoryManagerImpl::OperationQueue::ResultFn;
using QueuedError = InventoryManagerImpl::OperationQueue::ErrorFn;
using QueuedOperation = InventoryManagerImpl::OperationQueue::OperationFn;

// The VM is looked up when the item runs: a VM unknown by then ends in the error callback.
using VmTaskCall = std::function<void(const std::string& moId, Pelion::Ref<Ostra::MoRef>& task)>;

QueuedOperation VmTaskOperation(const Pelion::Ref<InventoryManagerImpl>& manager,
                                const std::string& vmId, VmTaskCall call) {
   return [manager, vmId, call](const QueuedResult& result, const QueuedError& error) {
      try {
         const std::string moId = LocalVmMoIdOrThrow(*manager, vmId);
         Pelion::Ref<Ostra::MoRef> task;
         call(moId, task);
         result(Pelion::Ref<Ostra::Any>(task.Get()));
      } catch (Pelion::Exception& e) {
         error(&e);
      }
   };
}

QueuedOperation HostTaskOperation(std::function<void(Pelion::Ref<Ostra::MoRef>& task)> call) {
   return [call](const QueuedResult& result, const QueuedError& error) {
      try {
         Pelion::Ref<Ostra::MoRef> task;
         call(task);
         result(Pelion::Ref<Ostra::Any>(task.Get()));
      } catch (Pelion::Exception& e) {
         error(&e);
      }
   };
}

// A failed power-off leaves the powering-off set before the caller hears of it.
QueuedError LeavingPoweringOff(const Pelion::Ref<InventoryManagerImpl>& manager,
                               const std::string& vmId, const QueuedError& error) {
   return [manager, vmId, error](Pelion::Exception* exception) {
      manager->MarkVmPowerOffDone(vmId);
      if (error) {
         error(exception);
      }
   };
}

// The VM counts as powering off from before the item is queued; a queue that refuses the item
// takes it out again.
template <typename Enqueue>
void EnqueuePoweringOff(InventoryManagerImpl& manager, const std::string& vmId,
                        const Enqueue& enqueue) {
   manager.MarkVmPowerOff(vmId);
   try {
      enqueue();
   } catch (...) {
      manager.MarkVmPowerOffDone(vmId);
      throw;
   }
}

void ThrowUnlessHealthy(InventoryManagerImpl& manager, const std::string& vmId) {
   if (!manager.IsHostComponentHealthyForVm(kLocalHostId, vmId)) {
      Pelion::Ref<Tovan::Fault::CannotAccessVmComponent> fault(
          new Tovan::Fault::CannotAccessVmComponent());
      throw Tovan::Fault::CannotAccessVmComponent::Exception(fault.Get());
   }
}

} // namespace

void InventoryManagerImpl::ShutdownGuestAsync(const std::string& vmId, const OperationDone& done,
                                              const OperationError& error) {
   Pelion::Ref<InventoryManagerImpl> self(this);
   EnqueuePoweringOff(*this, vmId, [&] {
      operationQueue->EnqueueAsync(
          VmTaskOperation(self, vmId,
                          [](const std::string& moId, Pelion::Ref<Ostra::MoRef>& task) {
                             RequireHalVm()->ShutdownGuestAsync(moId, task);
                          }),
          done, LeavingPoweringOff(self, vmId, error));
   });
}

void InventoryManagerImpl::VmPowerOn(const std::string& vmId, const OperationDone& done,
                                     const OperationError& error) {
   operationQueue->EnqueueAsyncTask(
       VmTaskOperation(Pelion::Ref<InventoryManagerImpl>(this), vmId,
                       [](const std::string& moId, Pelion::Ref<Ostra::MoRef>& task) {
                          RequireHalVm()->PowerOnAsync(moId, task);
                       }),
       "VmPowerOn", done, error);
}

void InventoryManagerImpl::VmPowerOff(const std::string& vmId, const OperationDone& done,
                                      const OperationError& error) {
   Pelion::Ref<InventoryManagerImpl> self(this);
   EnqueuePoweringOff(*this, vmId, [&] {
      operationQueue->EnqueueAsyncTask(
          VmTaskOperation(self, vmId,
                          [](const std::string& moId, Pelion::Ref<Ostra::MoRef>& task) {
                             RequireHalVm()->PowerOffAsync(moId, task);
                          }),
          "VmPowerOff", done, LeavingPoweringOff(self, vmId, error));
   });
}

void InventoryManagerImpl::TerminateAsync(const std::string& vmId, const OperationDone& done,
                                          const OperationError& error) {
   Pelion::Ref<InventoryManagerImpl> self(this);
   EnqueuePoweringOff(*this, vmId, [&] {
      operationQueue->EnqueueAsync(
          VmTaskOperation(self, vmId,
                          [](const std::string& moId, Pelion::Ref<Ostra::MoRef>&) {
                             RequireHalVm()->Terminate(moId);
                          }),
          done, LeavingPoweringOff(self, vmId, error));
   });
}

void InventoryManagerImpl::VmReset(const std::string& vmId, const OperationDone& done,
                                   const OperationError& error) {
   ThrowUnlessHealthy(*this, vmId);
   operationQueue->EnqueueAsyncTask(
       VmTaskOperation(Pelion::Ref<InventoryManagerImpl>(this), vmId,
                       [](const std::string& moId, Pelion::Ref<Ostra::MoRef>& task) {
                          RequireHalVm()->ResetAsync(moId, task);
                       }),
       "VmReset", done, error);
}

void InventoryManagerImpl::VmCreateScreenshot(const std::string& vmId, const OperationDone& done,
                                              const OperationError& error) {
   ThrowUnlessHealthy(*this, vmId);
   operationQueue->EnqueueAsyncTask(
       VmTaskOperation(Pelion::Ref<InventoryManagerImpl>(this), vmId,
                       [](const std::string& moId, Pelion::Ref<Ostra::MoRef>& task) {
                          RequireHalVm()->CreateScreenshotAsync(moId, task);
                       }),
       "VmCreateScreenshot", done, error);
}

void InventoryManagerImpl::VmReconfigure(const std::string& vmId,
                                         const Pelion::Ref<Tovan::Vm::ConfigSpec>& spec,
                                         const OperationDone& done, const OperationError& error) {
   operationQueue->EnqueueAsyncTask(
       VmTaskOperation(Pelion::Ref<InventoryManagerImpl>(this), vmId,
                       [spec](const std::string& moId, Pelion::Ref<Ostra::MoRef>& task) {
                          RequireHalVm()->ReconfigureAsync(moId, spec, task);
                       }),
       "VmReconfigure", done, error);
}

void InventoryManagerImpl::VmRegister(const std::string& cfgPath,
                                      const Pelion::Optional<std::string>& name,
                                      const OperationDone& done, const OperationError& error) {
   operationQueue->EnqueueAsyncTask(
       HostTaskOperation([cfgPath, name](Pelion::Ref<Ostra::MoRef>& task) {
          RequireHalHost()->RegisterVmAsync(cfgPath, name, nullptr, task);
       }),
       "VmRegister", done, error);
}

void InventoryManagerImpl::StartSecondaryOnRemoteHost(const std::string& primaryVmId,
                                                      const std::string& secondaryCfgPath,
                                                      const std::string& host, int32_t port,
                                                      const std::string& sslThumbprint,
                                                      const OperationDone& done,
                                                      const OperationError& error) {
   Pelion::Ref<InventoryManagerImpl> self(this);
   operationQueue->EnqueueAsyncTask(
       HostTaskOperation([self, primaryVmId, secondaryCfgPath, host, port,
                          sslThumbprint](Pelion::Ref<Ostra::MoRef>& task) {
          self->StartSecondary(primaryVmId, secondaryCfgPath, host, port, sslThumbprint, task);
       }),
       "StartSecondaryOnRemoteHost", done, error);
}

} // namespace Csi::Inventory
