// The exclusive lock.
#include "lib/lock/userlockInt.h"

#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/misc/util.h"
#include "lib/string/str.h"

#include <cstdlib>

namespace {

// Builds, dumps and destroys exclusive locks, whose locking itself is the inline MXRecLock code.
// Both create calls go through MXUserCreateExclLock, which sets up the mutex before
// MXUserInitHeader lists the record with this dump function. Destroy runs the other way and frees
// the record last.
void MXUserDumpExclLock(MXUserHeader* header) {
   MXUserExclLock* lock = (MXUserExclLock*)header;

   Warning("%s: Exclusive lock @ %p\n", "MXUserDumpExclLock", lock);
   Warning("\tsignature 0x%X\n", header->signature);
   Warning("\tname %s\n", header->name);
   Warning("\trank 0x%X\n", header->rank);
   Warning("\tserial number %Lu\n", (unsigned long long)header->serialNumber);
   Warning("\tlock count %d\n", lock->recursiveLock.referenceCount.load());
   Warning("\taddress of owner data %p\n", (void*)&lock->recursiveLock.nativeThreadID);
}

MXUserExclLock* MXUserCreateExclLock(const char* name, MX_Rank rank, const void* creator) {
   MXUserExclLock* lock = (MXUserExclLock*)Util_SafeCalloc(1, sizeof *lock);
   // Either way the lock owns a separate heap string, which MXUserReleaseHeader later frees; the
   // caller keeps its own name.
   char* lockName =
       name != nullptr ? Util_SafeStrdup(name) : Str_SafeAsprintf(nullptr, "X-%p", creator);

   if (!MXRecLockInit(&lock->recursiveLock)) {
      Panic("%s: native lock initialization routine failed\n", "MXUser_CreateExclLock");
   }
   MXUserInitHeader(&lock->header, lockName, MXUSER_TYPE_EXCL, rank, MXUserDumpExclLock);
   return lock;
}

} // namespace

MXUserExclLock* MXUser_CreateExclLock(const char* name, MX_Rank rank) {
   // The return address is taken here, not in the helper, so that a default name points at the
   // code that asked for the lock.
   return MXUserCreateExclLock(name, rank, __builtin_return_address(0));
}

void MXUser_DestroyExclLock(MXUserExclLock* lock) {
   if (lock == nullptr) {
      return;
   }
   // A positive count means some thread, possibly this one, still holds the lock.
   if (lock->recursiveLock.referenceCount.load() > 0) {
      MXUserDumpAndPanic(&lock->header, "%s: Destroy of an acquired exclusive lock\n",
                         "MXUser_DestroyExclLock");
   }
   MXRecLockDestroy(&lock->recursiveLock);
   MXUserReleaseHeader(&lock->header);
   free(lock);
}

MXUserExclLock* MXUser_CreateSingletonExclLock(MXUserExclLock** storage, const char* name,
                                               MX_Rank rank) {
   MXUserExclLock* lock = MXUserSingletonIfCreated(storage);
   if (lock != nullptr) {
      return lock;
   }
   lock = MXUserCreateExclLock(name, rank, __builtin_return_address(0));
   // A thread that loses the race has its own unused lock destroyed and gets the winner's, so
   // serial numbers can show gaps.
   return MXUserInstallSingleton(storage, lock, MXUser_DestroyExclLock);
}
