// The VM operations: the cached configuration, and each other one call on the VM's stub.
#include "ostra/CheckedCast.h"
#include "qor/csi/kel/hal/HalProxyAccess.h"
#include "qor/csi/kel/hal/HalVm.h"

void HalVm::GetVmStub(const std::string& vmId, Pelion::Ref<Tovan::VirtualMachine>& out) {
   HalProxyAccess::GetObjectStub<Tovan::VirtualMachine>(vmId, out);
}

void HalVm::GetCachedConfig(const std::string& vmId, Pelion::Ref<Tovan::Vm::ConfigInfo>& out) {
   Pelion::Ref<Ostra::Any> value;
   cache->GetProperty(vmId, "config", value);
   if (value) {
      out = Ostra::CheckedCast<Tovan::Vm::ConfigInfo>(value.Get());
   }
}

void HalVm::GetConfig(const std::string& vmId, Pelion::Ref<Tovan::Vm::ConfigInfo>& out) {
   Pelion::Ref<Tovan::VirtualMachine> vm;
   GetVmStub(vmId, vm);
   vm->GetConfig(out);
}

void HalVm::GetRuntime(const std::string& vmId, Pelion::Ref<Tovan::Vm::RuntimeInfo>& out) {
   Pelion::Ref<Tovan::VirtualMachine> vm;
   GetVmStub(vmId, vm);
   vm->GetRuntime(out);
}

void HalVm::GetStorage(const std::string& vmId, Pelion::Ref<Tovan::Vm::StorageInfo>& out) {
   Pelion::Ref<Tovan::VirtualMachine> vm;
   GetVmStub(vmId, vm);
   vm->GetStorage(out);
}

void HalVm::GetSummary(const std::string& vmId, Pelion::Ref<Tovan::Vm::Summary>& out) {
   Pelion::Ref<Tovan::VirtualMachine> vm;
   GetVmStub(vmId, vm);
   vm->GetSummary(out);
}

void HalVm::GetGuestState(const std::string& vmId, Tovan::ManagedEntity::Status& heartbeat,
                          Pelion::Optional<std::string>& appHeartbeat,
                          Pelion::Optional<Tovan::Vm::GuestInfo::ToolsStatus>& toolsStatus,
                          Pelion::Optional<std::string>& appState,
                          Ostra::OptionalBool& kernelCrashed) {
   Pelion::Ref<Tovan::VirtualMachine> vm;
   GetVmStub(vmId, vm);
   vm->GetGuestHeartbeatStatus(heartbeat);
   Pelion::Ref<Tovan::Vm::GuestInfo> guest;
   vm->GetGuest(guest);
   if (!guest) {
      return;
   }
   if (HalProxyAccess::IsHostAgentVersionAtLeast("tovan.version.version6")) {
      appHeartbeat = guest->GetAppHeartbeatStatus();
   }
   if (!HalProxyAccess::IsHostAgentVersionAtLeast("tovan.version.version7")) {
      toolsStatus = guest->GetToolsStatus();
   }
   if (HalProxyAccess::IsHostAgentVersionAtLeast("tovan.version.version9")) {
      appState = guest->GetAppState();
   }
   if (HalProxyAccess::IsHostAgentVersionAtLeast("tovan.version.version10")) {
      kernelCrashed = guest->GetGuestKernelCrashed();
   }
}

void HalVm::AnswerQuestion(const std::string& vmId, const std::string& questionId,
                           const std::string& answerChoice) {
   Pelion::Ref<Tovan::VirtualMachine> vm;
   GetVmStub(vmId, vm);
   vm->Answer(questionId, answerChoice);
}

void HalVm::PowerOnAsync(const std::string& vmId, Pelion::Ref<Ostra::MoRef>& task) {
   Pelion::Ref<Tovan::VirtualMachine> vm;
   GetVmStub(vmId, vm);
   vm->PowerOn(nullptr, task);
}

void HalVm::ReconfigureAsync(const std::string& vmId,
                             const Pelion::Ref<Tovan::Vm::ConfigSpec>& spec,
                             Pelion::Ref<Ostra::MoRef>& task) {
   Pelion::Ref<Tovan::VirtualMachine> vm;
   GetVmStub(vmId, vm);
   vm->Reconfigure(spec.Get(), task);
}

void HalVm::PowerOffAsync(const std::string& vmId, Pelion::Ref<Ostra::MoRef>& task) {
   Pelion::Ref<Tovan::VirtualMachine> vm;
   GetVmStub(vmId, vm);
   vm->PowerOff(task);
}

void HalVm::Terminate(const std::string& vmId) {
   Pelion::Ref<Tovan::VirtualMachine> vm;
   GetVmStub(vmId, vm);
   vm->Terminate();
}

void HalVm::CreateScreenshotAsync(const std::string& vmId, Pelion::Ref<Ostra::MoRef>& task) {
   Pelion::Ref<Tovan::VirtualMachine> vm;
   GetVmStub(vmId, vm);
   vm->CreateScreenshot(task);
}

void HalVm::ResetAsync(const std::string& vmId, Pelion::Ref<Ostra::MoRef>& task) {
   Pelion::Ref<Tovan::VirtualMachine> vm;
   GetVmStub(vmId, vm);
   vm->Reset(task);
}

void HalVm::ShutdownGuest(const std::string& vmId) {
   Pelion::Ref<Tovan::VirtualMachine> vm;
   GetVmStub(vmId, vm);
   vm->ShutdownGuest();
}

void HalVm::ShutdownGuestAsync(const std::string& vmId, Pelion::Ref<Ostra::MoRef>& task) {
   task = nullptr;
   Pelion::Ref<Tovan::VirtualMachine> vm;
   GetVmStub(vmId, vm);
   vm->ShutdownGuest();
}

void HalVm::Reload(const std::string& vmId) {
   Pelion::Ref<Tovan::VirtualMachine> vm;
   GetVmStub(vmId, vm);
   vm->Reload();
}
