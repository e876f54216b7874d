// An object with a read-write lock that runs a hook whenever a writer lets go of it.
#pragma once

#include "pelion/core/RWLockableObject.h"

namespace Pelion::System {

class RWLockableNotifiedObject : public virtual RWLockableObject {
public:
   // Runs in the releasing writer's thread while it still holds the lock for reading, so no
   // other writer gets in between the write and what the hook publishes of it.
   virtual void OnWriteRelease() const = 0;
};

} // namespace Pelion::System
