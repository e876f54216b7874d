// The process's pool of logical client sessions, handed out by the application.
#pragma once

#include "pelion/main/Object.h"

namespace Pelion {

class SessionPool : public virtual Object {};

} // namespace Pelion
