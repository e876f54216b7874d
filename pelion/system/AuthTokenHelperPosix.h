// A local user's password-database entry.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/system/AuthTokenHelper.h"

#include <pwd.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace Pelion::System {

// Looked up once, at construction: a user missing from the database throws SystemException
// with ENOENT, any other lookup failure SystemException with that error. Immutable, so it may
// be read from any thread.
class AuthTokenHelperPosix : public virtual AuthTokenHelper, public ObjectImpl {
public:
   explicit AuthTokenHelperPosix(const std::string& userName);
   explicit AuthTokenHelperPosix(uid_t userId);
   AuthTokenHelperPosix(const AuthTokenHelperPosix&) = delete;
   AuthTokenHelperPosix& operator=(const AuthTokenHelperPosix&) = delete;

   // Login name, user and group id, home directory and shell; the texts live in this object.
   const struct passwd& GetPasswd() const noexcept { return entry; }

private:
   struct passwd entry {};
   std::vector<char> buffer;
};

} // namespace Pelion::System
