// The agent's debug manager.
#include "qor/csi/kel/service/KelDebugManager.h"

#include "qor/common/ManagedObjectMapper.h"
#include "qor/common/QorLocker.h"

namespace {

constexpr const char* kId = "kelDebugManager";
// Its object lock guards nothing of its own.
constexpr int32_t kObjectLockRank = 0;
// Taken last: nothing is locked while it is held.
constexpr int32_t kTagsLockRank = -10;

Pelion::Ref<KelDebugManager> debugManager;

} // namespace

KelDebugManager::KelDebugManager()
    : Ostra::PropertyProviderMixin(kId), KelManagedObject(kId, kObjectLockRank),
      mutex(new QorMutex("kelDebugManagerMutex", kTagsLockRank, false)) {
   tags.max_load_factor(1.0f);
   tags.rehash(10);
}

void KelDebugManager::EnableTag(const std::string& tag, Csi::DebugData* additionalData) {
   Pelion::Ref<Csi::DebugData> released;
   QorLocker hold(*mutex);
   Pelion::Ref<Csi::DebugData>& data = tags[tag];
   released = data;
   data = additionalData;
}

void KelDebugManager::DisableTag(const std::string& tag) {
   Pelion::Ref<Csi::DebugData> released;
   QorLocker hold(*mutex);
   auto found = tags.find(tag);
   if (found != tags.end()) {
      released = found->second;
      tags.erase(found);
   }
}

void KelDebugManager::IsTagEnabled(const std::string& tag, bool& returned) {
   QorLocker hold(*mutex);
   returned = tags.count(tag) != 0;
}

void KelDebugManager::GetTagData(const std::string& tag, Pelion::Ref<Csi::DebugData>& returned) {
   QorLocker hold(*mutex);
   auto found = tags.find(tag);
   returned = found == tags.end() ? nullptr : found->second;
}

void KelDebugManager::Reset() {
   std::unordered_map<std::string, Pelion::Ref<Csi::DebugData>> released;
   QorLocker hold(*mutex);
   released.swap(tags);
}

namespace Csi {

bool CreateKelDebugManager() {
   Pelion::Ref<KelDebugManager> made(new KelDebugManager());
   if (debugManager) {
      ManagedObjectMapper::Unregister(debugManager.Get());
   }
   debugManager = made;
   ManagedObjectMapper::Register(debugManager.Get());
   return true;
}

KelDebugManager* GetKelDebugManager() {
   return debugManager.Get();
}

} // namespace Csi
