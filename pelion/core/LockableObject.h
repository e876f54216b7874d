// An object that carries a lock.
#pragma once

#include "pelion/core/Object.h"

namespace Pelion::System {

// Take the lock through MutexLocker rather than calling Lock and Unlock by hand. Locking
// is const: a lock guards the object's state, it is not part of it. Thread safe.
class LockableObject : public virtual Object {
public:
   virtual void Lock() const = 0;
   virtual void Unlock() const = 0;
   // True when the calling thread holds the lock; false for every other thread, also while
   // one of them holds it.
   virtual bool IsLockedByCurrentThread() const = 0;

   // The same test under its shorter name.
   bool IsLocked() const { return IsLockedByCurrentThread(); }
};

} // namespace Pelion::System
