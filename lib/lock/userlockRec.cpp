// The recursive lock.
#include "lib/lock/userlockInt.h"

#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/misc/util.h"
#include "lib/string/str.h"

#include <cstdlib>

namespace {

// Builds, dumps and destroys recursive locks, whose nesting is handled by the inline MXRecLock
// code. A record carries two separate counts: refCount for references to the record, and the
// mutex's referenceCount for how deeply its owner has nested it. Destroy drops a reference, and
// only the last one leads to the held check and the freeing.
void MXUserDumpRecLock(MXUserHeader* header) {
   MXUserRecLock* lock = (MXUserRecLock*)header;

   Warning("%s: Recursive lock @ %p\n", "MXUserDumpRecLock", lock);
   Warning("\tsignature 0x%X\n", header->signature);
   Warning("\tname %s\n", header->name);
   Warning("\trank 0x%X\n", header->rank);
   Warning("\tserial number %Lu\n", (unsigned long long)header->serialNumber);
   Warning("\treference count %u\n", lock->refCount.load());
   Warning("\tlock count %d\n", lock->recursiveLock.referenceCount.load());
   Warning("\taddress of owner data %p\n", (void*)&lock->recursiveLock.nativeThreadID);
}

// Runs once the last reference is gone. The held check comes first because the dump needs the name
// and the record, both of which are freed below.
void MXUserCondDestroyRecLock(MXUserRecLock* lock) {
   if (lock->recursiveLock.referenceCount.load() > 0) {
      MXUserDumpAndPanic(&lock->header, "%s: Destroy of an acquired recursive lock\n",
                         "MXUserCondDestroyRecLock");
   }
   MXRecLockDestroy(&lock->recursiveLock);
   MXUserReleaseHeader(&lock->header);
   free(lock);
}

MXUserRecLock* MXUserCreateRecLock(const char* name, MX_Rank rank, const void* creator) {
   MXUserRecLock* lock = (MXUserRecLock*)Util_SafeCalloc(1, sizeof *lock);
   char* lockName =
       name != nullptr ? Util_SafeStrdup(name) : Str_SafeAsprintf(nullptr, "R-%p", creator);

   // Done before the header is filled in, so a failure stops the process with a plain Panic and no
   // dump.
   if (!MXRecLockInit(&lock->recursiveLock)) {
      Panic("%s: native lock initialization routine failed\n", "MXUser_CreateRecLock");
   }
   // The creator's reference, which MXUser_DestroyRecLock gives back.
   lock->refCount.store(1);
   MXUserInitHeader(&lock->header, lockName, MXUSER_TYPE_REC, rank, MXUserDumpRecLock);
   return lock;
}

} // namespace

MXUserRecLock* MXUser_CreateRecLock(const char* name, MX_Rank rank) {
   return MXUserCreateRecLock(name, rank, __builtin_return_address(0));
}

void MXUser_DestroyRecLock(MXUserRecLock* lock) {
   if (lock == nullptr) {
      return;
   }
   // fetch_sub returns the old value, so 1 means this call took the count to 0. The caller must
   // not use the pointer afterwards.
   bool last = lock->refCount.fetch_sub(1) == 1;
   AtomicEpilogue();
   if (last) {
      MXUserCondDestroyRecLock(lock);
   }
}

MXUserRecLock* MXUser_CreateSingletonRecLock(MXUserRecLock** storage, const char* name,
                                             MX_Rank rank) {
   MXUserRecLock* lock = MXUserSingletonIfCreated(storage);
   if (lock != nullptr) {
      return lock;
   }
   lock = MXUserCreateRecLock(name, rank, __builtin_return_address(0));
   // If another thread stored its lock first, this one goes through the normal destroy, where its
   // single reference drops to 0 and it is freed.
   return MXUserInstallSingleton(storage, lock, MXUser_DestroyRecLock);
}
