// The VM metadata calls, each through the connection's current metadata manager.
#include "qor/csi/kel/hal/HalVmMetadataManager.h"

#include "qor/csi/kel/hal/HalCnx.h"
#include "qor/csi/kel/hal/HalInstance.h"
#include "qor/csi/kel/hal/HalProxyAccess.h"

using Pelion::Ref;

namespace {

Ref<Tovan::Vm::MetadataManager::VmMetadataOwner> MakeOwner() {
   Ref<Tovan::Vm::MetadataManager::VmMetadataOwner> made(
       new Tovan::Vm::MetadataManager::VmMetadataOwner());
   made->SetName("ComZemblaAmbrineHA");
   return made;
}

Ref<Tovan::Vm::MetadataManager> RequireMetadataManager() {
   Ref<Tovan::Vm::MetadataManager> manager = HalCnx::Objects().vmMetadataManager;
   if (!manager) {
      HalProxyAccess::ThrowHostCommunication();
   }
   return manager;
}

} // namespace

HalVmMetadataManager::HalVmMetadataManager() : owner(MakeOwner()) {}

Ref<HalVmMetadataManager> HalVmMetadataManager::GetInstance() {
   return HalInstance<HalVmMetadataManager>::Get();
}

void HalVmMetadataManager::UpdateMetadata(
    Ostra::DataArray<Tovan::Vm::MetadataManager::VmMetadataInput>* data, Ref<Results>& out) {
   RequireMetadataManager()->UpdateMetadata(owner.Get(), data, out);
}

void HalVmMetadataManager::RetrieveAllMetadata(Ostra::MoRef* datastore, Ref<Results>& out) {
   RequireMetadataManager()->RetrieveAllMetadata(owner.Get(), datastore, out);
}
