// The read-write lock, with its per-thread holder state.
#include "lib/lock/userlockInt.h"

#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/misc/hashTable.h"
#include "lib/misc/util.h"
#include "lib/misc/vthreadBase.h"
#include "lib/string/str.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

// Runs a read-write lock on the native pthread lock, or on a recursive mutex when this initialiser
// fails. Each lock has a table with one holder context per thread that has used it; acquire and
// release check the calling thread's context first, so nesting and stray releases end in a dump
// and panic before the underlying lock is touched. holderCount adds up the holders over all
// threads, which is what destroy checks. Replacing this pointer affects only locks created
// afterwards, since each lock remembers its mode in useNative.
int (*MXUserNativeRWLockInit)(pthread_rwlock_t*, const pthread_rwlockattr_t*) = pthread_rwlock_init;

namespace {

// Finds the calling thread's context for this lock, adding one on first use. Contexts stay in the
// table after a release, so later acquisitions by the same thread take the lookup path.
MXUserHolderContext* MXUserGetHolderContext(MXUserRWLock* lock) {
   const void* key = (const void*)(uintptr_t)VThreadBase_CurID();
   void* found;

   if (HashTable_Lookup(lock->holderTable, key, &found)) {
      return (MXUserHolderContext*)found;
   }
   // Zeroed memory reads as MXUSER_RW_UNLOCKED, so a new context says the thread holds nothing.
   auto* context = (MXUserHolderContext*)Util_SafeCalloc(1, sizeof(MXUserHolderContext));
   auto* stored = (MXUserHolderContext*)HashTable_LookupOrInsert(lock->holderTable, key, context);
   // The table already had an entry for this key, so the spare context is dropped and the stored
   // one used.
   if (stored != context) {
      free(context);
   }
   return stored;
}

void MXUserFreeHolderContext(void* context) {
   free(context);
}

void MXUserAcquisition(MXUserRWLock* lock, bool forRead) {
   MXUserHolderContext* context = MXUserGetHolderContext(lock);

   // Checked before locking, because a thread that holds the lock for reading and then asks for
   // writing would wait for itself.
   if (context->state != MXUSER_RW_UNLOCKED) {
      MXUserDumpAndPanic(&lock->header, "%s: AcquireFor%s after AcquireFor%s\n",
                         "MXUserAcquisition", forRead ? "Read" : "Write",
                         context->state == MXUSER_RW_LOCKED_FOR_READ ? "Read" : "Write");
   }

   if (lock->useNative) {
      int err;
      if (forRead) {
         // The blocking call is made only when the try reports EBUSY; any other error skips it and
         // reaches the check below.
         err = pthread_rwlock_tryrdlock(&lock->nativeLock);
         if (err == EBUSY) {
            err = pthread_rwlock_rdlock(&lock->nativeLock);
         }
      } else {
         err = pthread_rwlock_trywrlock(&lock->nativeLock);
         if (err == EBUSY) {
            err = pthread_rwlock_wrlock(&lock->nativeLock);
         }
      }
      if (err != 0) {
         MXUserDumpAndPanic(&lock->header, "%s: Error %d\n", "MXUserAcquisition", err);
      }
   } else {
      // The mutex admits one thread at a time, so in this mode readers exclude each other too.
      MXRecLockAcquire(&lock->recursiveLock);
   }

   // Counted only once the lock is held, so waiting threads do not show: three readers give 3, a
   // writer gives 1.
   lock->holderCount.fetch_add(1);
   AtomicEpilogue();
   context->state = forRead ? MXUSER_RW_LOCKED_FOR_READ : MXUSER_RW_LOCKED_FOR_WRITE;
}

MXUserRWLock* MXUserCreateRWLock(const char* name, MX_Rank rank, const void* creator) {
   MXUserRWLock* lock = (MXUserRWLock*)Util_SafeCalloc(1, sizeof *lock);
   char* lockName =
       name != nullptr ? Util_SafeStrdup(name) : Str_SafeAsprintf(nullptr, "RW-%p", creator);

   // Without the native lock both modes run on the mutex alone.
   lock->useNative = MXUserNativeRWLockInit(&lock->nativeLock, nullptr) == 0;
   // The mutex is made even when the native lock works, which lets destroy tear it down without
   // looking at the mode.
   if (!MXRecLockInit(&lock->recursiveLock)) {
      Panic("%s: native lock initialization routine failed\n", "MXUser_CreateRWLock");
   }
   lock->holderCount.store(0);
   lock->holderTable =
       HashTable_Alloc(256, HASH_INT_KEY | HASH_FLAG_ATOMIC, MXUserFreeHolderContext);
   // Listing comes last, so a record reachable from the list of live locks already has its locks
   // and holder table.
   MXUserInitHeader(&lock->header, lockName, MXUSER_TYPE_RW, rank, MXUserDumpRWLock);
   return lock;
}

} // namespace

extern "C" void MXUserDumpRWLock(MXUserHeader* header) {
   MXUserRWLock* lock = (MXUserRWLock*)header;

   Warning("%s: Read-write lock @ 0x%p\n", "MXUserDumpRWLock", lock);
   Warning("\tsignature 0x%X\n", header->signature);
   Warning("\tname %s\n", header->name);
   Warning("\trank 0x%X\n", header->rank);
   Warning("\tserial number %Lu\n", (unsigned long long)header->serialNumber);
   // The mutex count means something only in the mutex-only mode; with the native lock in use it
   // stays 0.
   if (lock->useNative) {
      Warning("\taddress of native lock 0x%p\n", (void*)&lock->nativeLock);
   } else {
      Warning("\tcount %d\n", lock->recursiveLock.referenceCount.load());
   }
   Warning("\tholderCount %d\n", lock->holderCount.load());
}

MXUserRWLock* MXUser_CreateRWLock(const char* name, MX_Rank rank) {
   return MXUserCreateRWLock(name, rank, __builtin_return_address(0));
}

void MXUser_DestroyRWLock(MXUserRWLock* lock) {
   if (lock == nullptr) {
      return;
   }
   // The count covers holders in all threads, so a lock held elsewhere is caught as well as one
   // held by the caller.
   if (lock->holderCount.load() != 0) {
      MXUserDumpAndPanic(&lock->header, "%s: Destroy on an acquired read-write lock\n",
                         "MXUser_DestroyRWLock");
   }
   if (lock->useNative) {
      int err = pthread_rwlock_destroy(&lock->nativeLock);
      if (err != 0) {
         MXUserDumpAndPanic(&lock->header, "%s: Internal error (%d)\n", "MXUser_DestroyRWLock",
                            err);
      }
   }
   MXRecLockDestroy(&lock->recursiveLock);
   // Must follow the native destroy: if that fails, the dump still prints the name and signature
   // that this call clears.
   MXUserReleaseHeader(&lock->header);
   HashTable_Free(lock->holderTable);
   free(lock);
}

void MXUser_AcquireForRead(MXUserRWLock* lock) {
   MXUserAcquisition(lock, true);
}

void MXUser_AcquireForWrite(MXUserRWLock* lock) {
   MXUserAcquisition(lock, false);
}

void MXUser_ReleaseRWLock(MXUserRWLock* lock) {
   MXUserHolderContext* context = MXUserGetHolderContext(lock);

   // A thread that never took this lock gets a fresh unlocked context and ends up here too, even
   // while other threads hold the lock.
   if (context->state == MXUSER_RW_UNLOCKED) {
      MXUserDumpAndPanic(&lock->header, "%s: Release of an unacquired read-write lock\n",
                         "MXUser_ReleaseRWLock");
   }

   lock->holderCount.fetch_sub(1);
   AtomicEpilogue();

   if (lock->useNative) {
      // One native call releases either mode, so the read or write state need not be told apart.
      int err = pthread_rwlock_unlock(&lock->nativeLock);
      if (err != 0) {
         MXUserDumpAndPanic(&lock->header, "%s: Internal error (%d)\n", "MXUser_ReleaseRWLock",
                            err);
      }
   } else {
      // Nesting was refused at acquisition, so the count goes from 1 to 0 and the mutex is really
      // unlocked.
      MXRecLockRelease(&lock->recursiveLock);
   }
   context->state = MXUSER_RW_UNLOCKED;
}

MXUserRWLock* MXUser_CreateSingletonRWLock(MXUserRWLock** storage, const char* name, MX_Rank rank) {
   MXUserRWLock* lock = MXUserSingletonIfCreated(storage);
   if (lock != nullptr) {
      return lock;
   }
   lock = MXUserCreateRWLock(name, rank, __builtin_return_address(0));
   // The loser of a creation race is destroyed before anyone could acquire it, so its holderCount
   // is 0 and the check in destroy passes.
   return MXUserInstallSingleton(storage, lock, MXUser_DestroyRWLock);
}
