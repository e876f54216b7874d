// The profile manager.
#include "qor/csi/kel/service/KelProfileManager.h"

#include "qor/common/ManagedObjectMapper.h"
#include "qor/csi/kel/service/KelProfiler.h"

namespace {

constexpr const char* kId = "kelProfileManager";
// Its object lock guards nothing of its own.
constexpr int32_t kObjectLockRank = 0;

Pelion::Ref<KelProfileManager> profileManager;

} // namespace

KelProfileManager::KelProfileManager()
    : Ostra::PropertyProviderMixin(kId), KelManagedObject(kId, kObjectLockRank) {}

void KelProfileManager::Enable() {
   KelProfiler::Get().Enable();
}

void KelProfileManager::Disable() {
   KelProfiler::Get().Disable();
}

void KelProfileManager::IsEnabled(bool& returned) {
   returned = KelProfiler::Get().IsEnabled();
}

namespace Csi {

bool CreateKelProfileManager() {
   Pelion::Ref<KelProfileManager> made(new KelProfileManager());
   if (profileManager) {
      ManagedObjectMapper::Unregister(profileManager.Get());
   }
   profileManager = made;
   ManagedObjectMapper::Register(profileManager.Get());
   return true;
}

} // namespace Csi
