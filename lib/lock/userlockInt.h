// The read-write lock's record and the helpers the lock kinds share; the nesting locks'
// records are in userlockFastPath.h.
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
