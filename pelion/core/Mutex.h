// The mutex handed out by the system factory.
#pragma once

#include "pelion/core/LockableObject.h"

namespace Pelion::System {

// Not recursive: locking it twice on one thread deadlocks. Records its holder.
class Mutex : public virtual LockableObject {
public:
   // Takes it only when free, without waiting; true when taken.
   virtual bool TryLock() const = 0;
};

} // namespace Pelion::System
