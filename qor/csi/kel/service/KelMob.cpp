// The agent's object lookup behind the debug browser.
#include "qor/csi/kel/service/KelMob.h"

#include "ostra/MoRef.h"

bool KelMobResolveObject(const std::string& id, Pelion::Ref<Ostra::ManagedObject>& object) {
   object = Ostra::MoRef::FindBound(id);
   return static_cast<bool>(object);
}
