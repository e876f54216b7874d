// The lock forwarding of RWLockableObjectImpl, with the write-release hook run on the way out.
#pragma once

#include "pelion/core/RWLockableObjectImpl.h"
#include "pelion/system/RWLockableNotifiedObject.h"

#include <cstdint>

namespace Pelion::System {

class RWLockableNotifiedObjectImpl : public virtual RWLockableNotifiedObject,
                                     public RWLockableObjectImpl {
public:
   // A writer's unlock first turns its hold into a read hold and runs the hook; the lock is
   // released also when the hook throws.
   void Unlock() const override {
      if (!RWLockableObjectImpl::IsWriteLockedByCurrentThread()) {
         RWLockableObjectImpl::Unlock();
         return;
      }
      RWLockableObjectImpl::Downgrade();
      try {
         OnWriteRelease();
      } catch (...) {
         RWLockableObjectImpl::Unlock();
         throw;
      }
      RWLockableObjectImpl::Unlock();
   }
   void Downgrade() const override {
      RWLockableObjectImpl::Downgrade();
      OnWriteRelease();
   }

protected:
   explicit RWLockableNotifiedObjectImpl(int32_t kind) : RWLockableObjectImpl(kind) {}
};

} // namespace Pelion::System
