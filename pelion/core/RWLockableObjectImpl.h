// The base of objects that carry their own read-write lock.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/RWLock.h"
#include "pelion/core/RWLockableObject.h"
#include "pelion/core/Ref.h"

#include <cstdint>

namespace Pelion::System {

// Holds one lock from the system factory's CreateRWLock and forwards to it.
class RWLockableObjectImpl : public virtual RWLockableObject, public ObjectImpl {
public:
   void LockRead() const override { lock->LockRead(); }
   void LockWrite() const override { lock->LockWrite(); }
   void Unlock() const override { lock->Unlock(); }
   bool TryUpgrade() const override { return lock->TryUpgrade(); }
   void Downgrade() const override { lock->Downgrade(); }
   bool IsReadLockedByCurrentThread() const override { return lock->IsReadLockedByCurrentThread(); }
   bool IsWriteLockedByCurrentThread() const override {
      return lock->IsWriteLockedByCurrentThread();
   }
   bool IsNotLockedByCurrentThread() const override { return lock->IsNotLockedByCurrentThread(); }

protected:
   // `kind` as for CreateRWLock; most objects pass 3. A failure of the factory propagates.
   explicit RWLockableObjectImpl(int32_t kind);
   RWLockableObjectImpl(const RWLockableObjectImpl&) = delete;
   RWLockableObjectImpl& operator=(const RWLockableObjectImpl&) = delete;
   ~RWLockableObjectImpl() override;

private:
   Ref<RWLock> lock;
};

} // namespace Pelion::System
