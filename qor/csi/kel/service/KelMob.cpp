// The agent's functions behind the debug browser.
#include "qor/csi/kel/service/KelMob.h"

#include "gen/csi/KelService.h"
#include "ostra/LogAt.h"
#include "ostra/MoRef.h"
#include "pelion/main/Exception.h"
#include "pelion/main/Logger.h"

namespace {

using Pelion::Service::kLogError;

Pelion::Ref<Csi::KelService> FindKelService() {
   Pelion::Ref<Ostra::ManagedObject> object = Ostra::MoRef::FindBound("kelService");
   return Pelion::Ref<Csi::KelService>(dynamic_cast<Csi::KelService*>(object.Get()));
}

} // namespace

bool KelMobLogin(const std::string& user, const std::string& password) {
   Pelion::Ref<Csi::KelService> service = FindKelService();
   if (!service) {
      return false;
   }
   try {
      service->Login(user, password, 0);
      return true;
   } catch (const Pelion::Exception& e) {
      Ostra::LogAt(Pelion::Service::GetDefaultLogger(), kLogError,
                   "[KelService] Failed to log into mob: %1", e);
      return false;
   }
}

void KelMobLogout(Pelion::Session*) {
   Pelion::Ref<Csi::KelService> service = FindKelService();
   if (!service) {
      return;
   }
   try {
      service->Logout();
   } catch (const Pelion::Exception& e) {
      Ostra::LogAt(Pelion::Service::GetDefaultLogger(), kLogError,
                   "[KelService] Failed to log out of mob: %1", e);
   }
}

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
