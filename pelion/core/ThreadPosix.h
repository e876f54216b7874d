// The POSIX implementation of Thread.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Thread.h"
#include "pelion/core/ThreadLocalTable.h"

#include <cstdint>
#include <pthread.h>

namespace Pelion::System {

// Takes no lock: only its own thread uses it.
class ThreadPosix : public Thread, public ObjectImpl {
public:
   ThreadPosix() = default;

   void Sleep(int64_t microseconds) override;
   void WaitForRead(int32_t descriptor) override;
   bool WaitForRead(int32_t descriptor, int64_t microseconds) override;
   Object* GetThreadLocal(uint32_t key) override { return slots.Get(key); }
   void SetThreadLocal(uint32_t key, Object* object) override { slots.Set(key, object); }

   // Makes this the calling thread's Thread until the thread ends; the registration holds a
   // reference. SystemException when the platform refuses.
   void MakeCurrent();
   // Makes sure the platform key behind the registration exists, so that a thread about to
   // be started cannot fail to register.
   static void PrepareRegistration();

private:
   // Created on first use; its destructor ends the registration when the thread ends.
   static pthread_key_t GetRegistrationKey();
   // Empties the slots and drops the registration's reference.
   static void EndOfThread(void* thread);

   ThreadLocalTable slots;
};

} // namespace Pelion::System
