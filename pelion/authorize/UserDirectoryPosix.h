// The user directory over the system's password and group databases.
#pragma once

#include "pelion/authorize/UserDirectory.h"
#include "pelion/core/Logger.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"

#include <string>

namespace Pelion::Authorize {

// Keeps the default principal and its group flag; logs through the child logger
// "UserDirectory" of the default logger. Immutable once made.
class UserDirectoryPosix : public UserDirectory, public ObjectImpl {
public:
   UserDirectoryPosix(const std::string& principal, bool isGroup);

   void LookUp(const std::string& name, bool isGroup, PrincipalInfo& out) const override;
   bool IsSameUser(const std::string& first, const std::string& second) const override {
      return first == second;
   }
   const std::string& GetDefaultPrincipal() const override { return principal; }
   bool IsDefaultPrincipalGroup() const override { return principalIsGroup; }

private:
   const std::string principal;
   const bool principalIsGroup;
   Ref<Service::Logger> logger;
};

} // namespace Pelion::Authorize
