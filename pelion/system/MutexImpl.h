// The system factory's mutex.
#pragma once

#include "pelion/core/Mutex.h"
#include "pelion/core/NativeMutex.h"
#include "pelion/core/ObjectImpl.h"

namespace Pelion::System {

class MutexImpl : public Mutex, public ObjectImpl {
public:
   void Lock() const override { mutex.Lock(); }
   bool TryLock() const override { return mutex.TryLock(); }
   void Unlock() const override { mutex.Unlock(); }
   bool IsLockedByCurrentThread() const override { return mutex.IsLockedByCurrentThread(); }

private:
   mutable NativeMutex mutex;
};

} // namespace Pelion::System
