// The agent's task manager.
#include "qor/csi/kel/service/KelMoTaskManager.h"

#include "qor/common/QorLroList.h"

namespace {

constexpr int32_t kTaskManagerLockLevel = 2;

} // namespace

KelMoTaskManager::KelMoTaskManager()
    : Ostra::PropertyProviderMixin("kelTaskManager"),
      KelManagedObject("kelTaskManager", kTaskManagerLockLevel) {}

void KelMoTaskManager::GetRecentTask(Pelion::Ref<Ostra::DataArray<Ostra::MoRef>>& out) {
   QorLroList::GetRecentTasks(out);
}

bool Kel_CreateTaskManager() {
   // The scheduler keeps it for the life of the process.
   QorLroList::SetTaskManager(new KelMoTaskManager());
   return true;
}
