// The API object that switches the agent's profiler on and off at run time.
#pragma once

#include "gen/csi/ProfileManager.h"
#include "qor/csi/kel/service/KelManagedObject.h"

class KelProfileManager : public virtual Csi::ProfileManager, public KelManagedObject {
public:
   KelProfileManager();

   void Enable() override;
   // Writes one last dump before it returns.
   void Disable() override;
   void IsEnabled(bool& returned) override;
   // Every accumulator is published when it is made, so none waits to be handed over.
   void Clear() override {}
};

namespace Csi {

// Makes the profile manager "kelProfileManager" and registers it with the object mapper.
// Always true; a start step.
bool CreateKelProfileManager();

} // namespace Csi
