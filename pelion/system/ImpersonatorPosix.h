// Impersonation through the per-thread identity system calls.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/system/Impersonator.h"

namespace Pelion::System {

class ImpersonatorPosix : public virtual Impersonator, public ObjectImpl {
public:
   bool Impersonate(const std::string& user, const AuthTokenHelperPosix* token) override;
   void RevertToSelf() override;
   std::string GetCurrentUserName() const override;
};

} // namespace Pelion::System
