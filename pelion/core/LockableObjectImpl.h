// The base of objects that carry their own mutex.
#pragma once

#include "pelion/core/LockableObject.h"
#include "pelion/core/Mutex.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"

namespace Pelion::System {

// Gives the object a mutex from the system factory; locks nothing on its own. Callers take
// it with MutexLocker(this).
class LockableObjectImpl : public virtual LockableObject, public ObjectImpl {
public:
   void Lock() const override { mutex->Lock(); }
   void Unlock() const override { mutex->Unlock(); }
   bool IsLockedByCurrentThread() const override { return mutex->IsLockedByCurrentThread(); }

protected:
   // A failure of the factory propagates.
   LockableObjectImpl();
   // A copy would share the mutex.
   LockableObjectImpl(const LockableObjectImpl&) = delete;
   LockableObjectImpl& operator=(const LockableObjectImpl&) = delete;
   ~LockableObjectImpl() override;

private:
   Ref<Mutex> mutex;
};

} // namespace Pelion::System
