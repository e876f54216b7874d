// The base library's own locks: recursive, exclusive and read-write.
//
// Every lock is a heap record made by its create call and freed by its destroy call (a null lock
// is ignored there). Misuse that a lock detects (destroying a held lock, nesting a read-write
// lock, releasing a read-write lock the thread does not hold, a native error) logs the lock's
// state as warnings and stops the process through Panic. Ranks are kept for the dump only.
#pragma once

#include "lib/lock/userlockFastPath.h"

#include <cstdint>

struct MXUserRWLock;

// Recursive lock: its owner may nest it; it is free again after as many releases as acquires.
// A null name names the lock "R-" and the creator's code address.
MXUserRecLock* MXUser_CreateRecLock(const char* name, MX_Rank rank);
void MXUser_DestroyRecLock(MXUserRecLock* lock);
inline void MXUser_AcquireRecLock(MXUserRecLock* lock) {
   MXRecLockAcquire(&lock->recursiveLock);
}
inline void MXUser_ReleaseRecLock(MXUserRecLock* lock) {
   MXRecLockRelease(&lock->recursiveLock);
}

// Exclusive lock: nests like the recursive lock (re-acquisition by the holder is not detected).
// A null name gives "X-" and the creator's code address.
MXUserExclLock* MXUser_CreateExclLock(const char* name, MX_Rank rank);
void MXUser_DestroyExclLock(MXUserExclLock* lock);
inline void MXUser_AcquireExclLock(MXUserExclLock* lock) {
   MXRecLockAcquire(&lock->recursiveLock);
}
inline void MXUser_ReleaseExclLock(MXUserExclLock* lock) {
   MXRecLockRelease(&lock->recursiveLock);
}

// Read-write lock: many readers or one writer; a thread may not nest it in any mode.
// A null name gives "RW-" and the creator's code address.
MXUserRWLock* MXUser_CreateRWLock(const char* name, MX_Rank rank);
void MXUser_DestroyRWLock(MXUserRWLock* lock);
void MXUser_AcquireForRead(MXUserRWLock* lock);
void MXUser_AcquireForWrite(MXUserRWLock* lock);
void MXUser_ReleaseRWLock(MXUserRWLock* lock);

// Create-once: returns the lock stored at *storage, creating and storing one when it is null.
// Thread safe: racing callers all get the same lock. Such locks are meant to live forever.
MXUserRecLock* MXUser_CreateSingletonRecLock(MXUserRecLock** storage, const char* name,
                                             MX_Rank rank);
MXUserExclLock* MXUser_CreateSingletonExclLock(MXUserExclLock** storage, const char* name,
                                               MX_Rank rank);
MXUserRWLock* MXUser_CreateSingletonRWLock(MXUserRWLock** storage, const char* name, MX_Rank rank);

// Marks the process as panicking; Panic calls it first. The mark is never cleared.
void MXUser_SetInPanic(void);

// Writes a read-write lock's dump lines as warnings (exported for debugging; `header` is the
// lock record's start).
extern "C" void MXUserDumpRWLock(MXUserHeader* header);
