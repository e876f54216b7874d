// The description of an AF_UNIX end.
#pragma once

#include "pelion/core/Ref.h"
#include "pelion/net/BindingInfo.h"
#include "pelion/system/AuthTokenHelper.h"

#include <string>

namespace Pelion::System {

class NamedPipeBindingInfo : public virtual BindingInfo {
public:
   virtual std::string GetPath() = 0;
   // The login name of the process's user at this end; empty when it is not known.
   virtual std::string GetPeerUserName() = 0;
   // The password-database entry of that user, or null when it is not known;
   // SystemException when the user has no entry.
   virtual void GetPeerUser(Ref<AuthTokenHelper>& out) = 0;
};

} // namespace Pelion::System
