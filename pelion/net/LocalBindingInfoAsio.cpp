// An AF_UNIX endpoint as a description.
#include "pelion/net/LocalBindingInfoAsio.h"

#include "pelion/core/Formatter.h"
#include "pelion/system/AuthTokenHelperPosix.h"

#include <sys/types.h>

namespace Pelion::System {

std::string LocalBindingInfoAsio::GetPath() {
   return endpoint.path();
}

void LocalBindingInfoAsio::GetPeerUser(Ref<AuthTokenHelper>& out) {
   if (uid == -1) {
      out = nullptr;
      return;
   }
   out = new AuthTokenHelperPosix(static_cast<uid_t>(uid));
}

std::string LocalBindingInfoAsio::GetPeerUserName() {
   if (uid == -1) {
      return std::string();
   }
   Ref<AuthTokenHelperPosix> user = new AuthTokenHelperPosix(static_cast<uid_t>(uid));
   return user->GetPasswd().pw_name;
}

std::string LocalBindingInfoAsio::ToString() const {
   return FormatString("<UNIX '%1'>", endpoint.path());
}

} // namespace Pelion::System
