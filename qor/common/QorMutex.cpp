// The named mutex over one core mutex and one core condition.
#include "qor/common/QorMutex.h"

#include "lib/log/panic.h"
#include "pelion/core/Clock.h"
#include "pelion/core/Mutex.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/core/ThreadId.h"
#include "pelion/system/Condition.h"

#include <algorithm>

QorMutex::QorMutex(const std::string& name, int32_t level, bool flag)
    : QorLockBase(name, level, flag) {
   Pelion::System::GetSystemFactory()->CreateMutex(mutex);
   Pelion::System::GetSystemFactory()->CreateCondition(condition);
}

QorMutex::~QorMutex() = default;

void QorMutex::Lock() {
   if (IsLockedByCurrentThread()) {
      Panic("[QorMutex::Lock] \"%s\" locked again by the thread that holds it\n",
            GetName().c_str());
   }
   CheckOrderBeforeTaking();
   if (!SpinToTake()) {
      mutex->Lock();
   }
   owner.store(Pelion::System::GetCurrentThreadId(), std::memory_order_relaxed);
   NoteTaken();
}

bool QorMutex::SpinToTake() {
   // Watches the owner word rather than the lock itself, so that spinners do not pull the
   // lock's line from its holder.
   for (int spin = 0; spin < kSpins; ++spin) {
      if (owner.load(std::memory_order_relaxed) == kNoOwner && mutex->TryLock()) {
         return true;
      }
      __builtin_ia32_pause();
   }
   return false;
}

void QorMutex::LockExclusive() {
   Lock();
}

void QorMutex::Unlock() {
   NoteReleased();
   owner.store(kNoOwner, std::memory_order_relaxed);
   mutex->Unlock();
}

bool QorMutex::IsLockedByCurrentThread() const {
   return owner.load(std::memory_order_relaxed) == Pelion::System::GetCurrentThreadId();
}

bool QorMutex::Wait(int64_t timeoutMs) {
   NoteReleased();
   // The wait takes the mutex again while the thread holds whatever else it held.
   CheckOrderBeforeTaking();
   owner.store(kNoOwner, std::memory_order_relaxed);
   bool signalled = true;
   try {
      if (timeoutMs != 0) {
         signalled = condition->TimedWait(*mutex, timeoutMs * 1000);
      } else {
         condition->Wait(*mutex);
      }
   } catch (...) {
      // The condition holds the mutex again also when it throws.
      owner.store(Pelion::System::GetCurrentThreadId(), std::memory_order_relaxed);
      NoteTaken();
      throw;
   }
   owner.store(Pelion::System::GetCurrentThreadId(), std::memory_order_relaxed);
   NoteTaken();
   return signalled;
}

bool QorMutex::WaitUntil(const std::function<bool()>& done, int64_t timeoutMs) {
   const uint64_t deadline = Pelion::System::GetMonotonicTime() + uint64_t(timeoutMs) * 1000;
   while (!done()) {
      const uint64_t now = Pelion::System::GetMonotonicTime();
      if (now >= deadline) {
         return false;
      }
      // Never 0, which would wait without a limit.
      Wait(std::max<int64_t>(1, int64_t(deadline - now) / 1000));
   }
   return true;
}

void QorMutex::Signal() {
   condition->Signal();
}

void QorMutex::Broadcast() {
   condition->Broadcast();
}
