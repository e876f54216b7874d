// A user known to the system, as the security layer hands users around.
#pragma once

#include "pelion/core/Object.h"

namespace Pelion::System {

// The common type of user tokens; each platform kind says what it holds.
class AuthTokenHelper : public virtual Object {};

} // namespace Pelion::System
