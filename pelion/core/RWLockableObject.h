// Shared/exclusive locking of an object that is read much more often than written.
#pragma once

#include "pelion/core/Object.h"

namespace Pelion::System {

// Holds are taken and released on the same thread. Unlock releases whichever hold the
// calling thread has. Locking is const, as for LockableObject. Thread safe.
class RWLockableObject : public virtual Object {
public:
   virtual void LockRead() const = 0;
   virtual void LockWrite() const = 0;
   virtual void Unlock() const = 0;
   // Turns the caller's read hold into a write hold. False at once when another thread is
   // upgrading; the caller then keeps its read hold.
   virtual bool TryUpgrade() const = 0;
   // Turns the caller's write hold into a read hold without letting a writer in between.
   virtual void Downgrade() const = 0;
   virtual bool IsReadLockedByCurrentThread() const = 0;
   virtual bool IsWriteLockedByCurrentThread() const = 0;
   virtual bool IsNotLockedByCurrentThread() const = 0;
};

} // namespace Pelion::System
