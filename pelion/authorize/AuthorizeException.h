// The exceptions of user and group authorization.
#pragma once

#include "pelion/core/Exception.h"

#include <string>

namespace Pelion::Authorize {

// Any failure of the user directory or the authorization manager.
class AuthorizeException : public Exception {
public:
   explicit AuthorizeException(const std::string& message) : Exception(message) {}
   PELION_EXCEPTION_COPY(AuthorizeException)
};

// A user or group name the system's databases do not know.
class AuthUserNotFoundException : public AuthorizeException {
public:
   explicit AuthUserNotFoundException(const std::string& name)
       : AuthorizeException("User or group not found: " + name), name(name) {}
   PELION_EXCEPTION_COPY(AuthUserNotFoundException)

   const std::string& GetName() const noexcept { return name; }

private:
   std::string name;
};

} // namespace Pelion::Authorize
