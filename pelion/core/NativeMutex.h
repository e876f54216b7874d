// A plain POSIX mutex that records the thread holding it.
#pragma once

#include "pelion/core/ThreadId.h"

#include <atomic>
#include <pthread.h>

namespace Pelion::System {

// Not recursive: locking it twice on one thread deadlocks. The owner word is only for the
// owner test. Safe from any thread.
class NativeMutex {
public:
   NativeMutex() noexcept = default;
   NativeMutex(const NativeMutex&) = delete;
   NativeMutex& operator=(const NativeMutex&) = delete;
   ~NativeMutex() { pthread_mutex_destroy(&mutex); }

   void Lock() noexcept {
      pthread_mutex_lock(&mutex);
      owner.store(GetCurrentThreadId(), std::memory_order_relaxed);
   }
   // False, without waiting, when another thread holds it.
   bool TryLock() noexcept {
      if (pthread_mutex_trylock(&mutex) != 0) {
         return false;
      }
      owner.store(GetCurrentThreadId(), std::memory_order_relaxed);
      return true;
   }
   void Unlock() noexcept {
      owner.store(0, std::memory_order_relaxed);
      pthread_mutex_unlock(&mutex);
   }
   bool IsLockedByCurrentThread() const noexcept {
      return owner.load(std::memory_order_relaxed) == GetCurrentThreadId();
   }

private:
   friend class NativeCondition;

   pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
   std::atomic<ThreadId> owner{0};
};

// Holds a native mutex for one scope.
class NativeMutexLocker {
public:
   explicit NativeMutexLocker(NativeMutex& mutex) noexcept : mutex(mutex) { mutex.Lock(); }
   NativeMutexLocker(const NativeMutexLocker&) = delete;
   NativeMutexLocker& operator=(const NativeMutexLocker&) = delete;
   ~NativeMutexLocker() { mutex.Unlock(); }

private:
   NativeMutex& mutex;
};

} // namespace Pelion::System
