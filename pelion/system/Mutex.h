// The mutex handed out by the system factory.
#pragma once

#include "pelion/system/LockableObject.h"

namespace Pelion::System {

// Not recursive: locking it twice on one thread deadlocks. Records its holder.
class Mutex : public virtual LockableObject {};

} // namespace Pelion::System
