// The VM monitor's reader over the VM proxy.
#include "qor/csi/kel/inventory/HalVmReader.h"

#include "qor/csi/kel/hal/HalVm.h"

namespace Csi::Inventory {

namespace {

// One read of the proxy into a fresh reference; null without a proxy.
template <typename T, typename Read> Pelion::Ref<T> ReadWith(Read read) {
   Pelion::Ref<T> out;
   if (Pelion::Ref<HalVm> vm = HalVm::GetInstance()) {
      read(*vm, out);
   }
   return out;
}

} // namespace

Pelion::Ref<Tovan::Vm::ConfigInfo> HalVmReader::GetConfig(const std::string& moId) {
   return ReadWith<Tovan::Vm::ConfigInfo>(
       [&](HalVm& vm, Pelion::Ref<Tovan::Vm::ConfigInfo>& out) { vm.GetCachedConfig(moId, out); });
}

Pelion::Ref<Tovan::Vm::ConfigInfo> HalVmReader::FetchConfig(const std::string& moId) {
   return ReadWith<Tovan::Vm::ConfigInfo>(
       [&](HalVm& vm, Pelion::Ref<Tovan::Vm::ConfigInfo>& out) { vm.GetConfig(moId, out); });
}

Pelion::Ref<Tovan::Vm::RuntimeInfo> HalVmReader::GetRuntime(const std::string& moId) {
   return ReadWith<Tovan::Vm::RuntimeInfo>(
       [&](HalVm& vm, Pelion::Ref<Tovan::Vm::RuntimeInfo>& out) { vm.GetRuntime(moId, out); });
}

Pelion::Ref<Tovan::Vm::Summary> HalVmReader::GetSummary(const std::string& moId) {
   return ReadWith<Tovan::Vm::Summary>(
       [&](HalVm& vm, Pelion::Ref<Tovan::Vm::Summary>& out) { vm.GetSummary(moId, out); });
}

Pelion::Ref<Tovan::Vm::StorageInfo> HalVmReader::GetStorage(const std::string& moId) {
   return ReadWith<Tovan::Vm::StorageInfo>(
       [&](HalVm& vm, Pelion::Ref<Tovan::Vm::StorageInfo>& out) { vm.GetStorage(moId, out); });
}

void HalVmReader::GetHeartbeatStatus(const std::string& moId, HeartbeatStatus& out) {
   if (Pelion::Ref<HalVm> vm = HalVm::GetInstance()) {
      vm->GetGuestState(moId, out.guestHeartbeat, out.appHeartbeat, out.toolsStatus, out.appState,
                        out.kernelCrashed);
   }
}

void HalVmReader::QueryStaticMemOverhead(Tovan::Vm::ConfigInfo* config,
                                         Pelion::Optional<int64_t>& out) {
   if (Pelion::Ref<HalVm> vm = HalVm::GetInstance()) {
      vm->QueryOverhead(config, out);
   }
}

} // namespace Csi::Inventory
