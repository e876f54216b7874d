// The records of the nesting locks and their acquire and release, inline in every caller.
//
// Included by userlock.h only: an uncontended acquisition is a few nanoseconds, and an
// out-of-line call around the owner bookkeeping would add half of that again. Nothing outside
// the lock library reads these fields.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

typedef uint32_t MX_Rank;

// "No owner" in MXRecLock::nativeThreadID.
inline constexpr pthread_t MXUSER_INVALID_OWNER = (pthread_t)-1;

// A mutex that its owner may nest. The count and the owner change only under the mutex but are
// read without it by threads asking whether they own the lock, hence relaxed atomics.
struct MXRecLock {
   pthread_mutex_t mutex;
   std::atomic<int32_t> referenceCount;
   std::atomic<pthread_t> nativeThreadID;
};

// Common start of every lock record.
struct MXUserHeader {
   char* name;
   uint32_t signature;
   MX_Rank rank;
   void (*dumpFunc)(MXUserHeader* header);
   MXUserHeader* next; // the list of live locks, circular
   MXUserHeader* prev;
   uint64_t serialNumber;
};

struct MXUserRecLock {
   MXUserHeader header;
   MXRecLock recursiveLock;
   std::atomic<uint32_t> refCount;
};

struct MXUserExclLock {
   MXUserHeader header;
   MXRecLock recursiveLock;
};

// The calling thread's pthread_self(), kept per thread: the library call would otherwise be a
// large part of an uncontended acquisition.
[[gnu::tls_model("initial-exec")]] inline thread_local pthread_t mxUserSelf = 0;

inline pthread_t MXUserSelf(void) {
   pthread_t self = mxUserSelf;
   if (__builtin_expect(self == 0, 0)) {
      mxUserSelf = self = pthread_self();
   }
   return self;
}

inline bool MXRecLockIsOwnedBy(const MXRecLock* lock, pthread_t self) {
   return lock->referenceCount.load(std::memory_order_relaxed) > 0 &&
          pthread_equal(lock->nativeThreadID.load(std::memory_order_relaxed), self);
}

inline bool MXRecLockIsOwner(const MXRecLock* lock) {
   return MXRecLockIsOwnedBy(lock, MXUserSelf());
}

inline void MXRecLockAcquire(MXRecLock* lock) {
   // Read once: after the mutex call the compiler would have to read the thread's slot again.
   const pthread_t self = MXUserSelf();
   if (MXRecLockIsOwnedBy(lock, self)) {
      lock->referenceCount.store(lock->referenceCount.load(std::memory_order_relaxed) + 1,
                                 std::memory_order_relaxed);
      return;
   }
   pthread_mutex_lock(&lock->mutex);
   // The last owner left the count at 0.
   lock->referenceCount.store(1, std::memory_order_relaxed);
   lock->nativeThreadID.store(self, std::memory_order_relaxed);
}

inline void MXRecLockRelease(MXRecLock* lock) {
   int32_t count = lock->referenceCount.load(std::memory_order_relaxed) - 1;
   lock->referenceCount.store(count, std::memory_order_relaxed);
   if (count == 0) {
      lock->nativeThreadID.store(MXUSER_INVALID_OWNER, std::memory_order_relaxed);
      pthread_mutex_unlock(&lock->mutex);
   }
}
