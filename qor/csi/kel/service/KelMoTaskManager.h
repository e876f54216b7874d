// The agent's task manager: the managed object whose lock the operation scheduler takes and
// whose recent tasks it lists.
#pragma once

#include "gen/tovan/Tovan.h"
#include "qor/csi/kel/service/KelManagedObject.h"

// Id "kelTaskManager"; its lock has the task-manager level, 2, above the operations' and the
// tasks' locks that the scheduler takes inside it.
class KelMoTaskManager : public virtual Tovan::TaskManager, public KelManagedObject {
public:
   KelMoTaskManager();

   // The tasks the scheduler lists as recent at this moment.
   void GetRecentTask(Pelion::Ref<Ostra::DataArray<Ostra::MoRef>>& out) override;
};

// Makes the task manager and hands it to the operation scheduler, which needs it before its
// start. Always true.
bool Kel_CreateTaskManager();
