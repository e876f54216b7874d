// The agent's object lookup and access check behind the debug browser.
#include "qor/csi/kel/service/KelMob.h"

#include "ostra/LogAt.h"
#include "ostra/MoRef.h"
#include "pelion/core/Logger.h"

bool KelMobResolveObject(const std::string& id, Pelion::Ref<Ostra::ManagedObject>& object) {
   object = Ostra::MoRef::FindBound(id);
   return static_cast<bool>(object);
}

bool KelMobHasAccess(Pelion::Session* session) {
   Pelion::Ref<Pelion::SessionAuthData> data;
   if (session != nullptr) {
      session->GetAuthData(data);
   }
   if (!data) {
      Ostra::LogAt(Pelion::Service::GetDefaultLogger(), Pelion::Service::kLogWarning,
                   "[KelAccessChecker] No auth data found for privileged operation");
   }
   return false;
}
