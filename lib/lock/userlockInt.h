// Records of the user-level locks and the helpers their kinds share.
#pragma once

#include "lib/lock/userlock.h"
#include "lib/misc/atomic.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>

struct HashTable;

// Lock types, kept in the top 4 bits of a signature.
enum MXUserObjectType : uint32_t {
   MXUSER_TYPE_RW = 1,
   MXUSER_TYPE_REC = 2,
   MXUSER_TYPE_EXCL = 4,
};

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

struct MXUserRWLock {
   MXUserHeader header;
   bool useNative;
   pthread_rwlock_t nativeLock;
   MXRecLock recursiveLock; // both modes when useNative is false
   std::atomic<int32_t> holderCount;
   HashTable* holderTable; // thread number -> MXUserHolderContext
};

enum MXUserHolderState : uint32_t {
   MXUSER_RW_UNLOCKED = 0,
   MXUSER_RW_LOCKED_FOR_READ = 1,
   MXUSER_RW_LOCKED_FOR_WRITE = 2,
};

// Initialises a read-write lock's native lock; tests replace it to see the mutex-only mode.
extern int (*MXUserNativeRWLockInit)(pthread_rwlock_t* lock, const pthread_rwlockattr_t* attr);

// One thread's relation to one read-write lock.
struct MXUserHolderContext {
   MXUserHolderState state;
};

// Starts the acquire and release entry points on a cache line of their own: uncontended, their
// cost otherwise swings with where the linker happens to put them.
#define MXUSER_HOT_PATH __attribute__((aligned(64)))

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

inline bool MXRecLockIsOwner(const MXRecLock* lock) {
   return lock->referenceCount.load(std::memory_order_relaxed) > 0 &&
          pthread_equal(lock->nativeThreadID.load(std::memory_order_relaxed), MXUserSelf());
}

inline void MXRecLockAcquire(MXRecLock* lock) {
   if (MXRecLockIsOwner(lock)) {
      lock->referenceCount.store(lock->referenceCount.load(std::memory_order_relaxed) + 1,
                                 std::memory_order_relaxed);
      return;
   }
   pthread_mutex_lock(&lock->mutex);
   // The last owner left the count at 0.
   lock->referenceCount.store(1, std::memory_order_relaxed);
   lock->nativeThreadID.store(MXUserSelf(), std::memory_order_relaxed);
}

inline void MXRecLockRelease(MXRecLock* lock) {
   int32_t count = lock->referenceCount.load(std::memory_order_relaxed) - 1;
   lock->referenceCount.store(count, std::memory_order_relaxed);
   if (count == 0) {
      lock->nativeThreadID.store(MXUSER_INVALID_OWNER, std::memory_order_relaxed);
      pthread_mutex_unlock(&lock->mutex);
   }
}

// Initialises the mutex (default attributes) as free; false when the mutex cannot be made.
bool MXRecLockInit(MXRecLock* lock);
void MXRecLockDestroy(MXRecLock* lock);

// The signature of a lock of this type: the process-wide base with the type on top.
uint32_t MXUserGetSignature(MXUserObjectType type);

// A serial number unique for the life of the process: 1, 2, 3, ...
uint64_t MXUserAllocSerialNumber(void);

// Fills in the header of a new lock and puts it on the list of live locks.
void MXUserInitHeader(MXUserHeader* header, char* name, MXUserObjectType type, MX_Rank rank,
                      void (*dumpFunc)(MXUserHeader*));

// Takes the lock off the list, clears its signature and frees its name.
void MXUserReleaseHeader(MXUserHeader* header);

// Dumps the lock and stops the process with the formatted message.
[[noreturn]] void MXUserDumpAndPanic(MXUserHeader* header, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Stores `lock` at `storage` unless another thread got there first; returns the lock stored.
template <typename Lock>
Lock* MXUserInstallSingleton(Lock** storage, Lock* lock, void (*destroy)(Lock*)) {
   Lock* expected = nullptr;
   bool won = std::atomic_ref<Lock*>(*storage).compare_exchange_strong(expected, lock);
   AtomicEpilogue();
   if (!won) {
      destroy(lock);
      return expected;
   }
   return lock;
}

template <typename Lock> Lock* MXUserSingletonIfCreated(Lock** storage) {
   return std::atomic_ref<Lock*>(*storage).load(std::memory_order_acquire);
}
