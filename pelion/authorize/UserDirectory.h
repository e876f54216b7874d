// The process's directory of users and groups, with its default principal.
#pragma once

#include "pelion/core/Object.h"

#include <cstdint>
#include <string>

namespace Pelion::Authorize {

// What a look-up answers about a user or a group.
struct PrincipalInfo {
   std::string name;
   bool isGroup = false;
   uint32_t id = 0; // user id, or group id for a group
};

// Thread safe.
class UserDirectory : public virtual Object {
public:
   // Fills `out` from the group database when `isGroup`, else from the password database.
   // AuthUserNotFoundException when the name is not there, AuthorizeException when the
   // database cannot be read; `out` is untouched then.
   virtual void LookUp(const std::string& name, bool isGroup, PrincipalInfo& out) const = 0;
   // Exact, case-sensitive equality: user names on this system are case-sensitive.
   virtual bool IsSameUser(const std::string& first, const std::string& second) const = 0;
   virtual const std::string& GetDefaultPrincipal() const = 0;
   virtual bool IsDefaultPrincipalGroup() const = 0;
};

} // namespace Pelion::Authorize
