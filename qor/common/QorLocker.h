// Scope guards over a QorLockBase or a core read-write lockable object.
#pragma once

#include "pelion/core/RWLockableObject.h"
#include "qor/common/QorMutex.h"

// The guards release in their destructors; a release that throws ends the process.

// Shared on a read-write lockable object; the one exclusive lock on a QorMutex.
class QorLocker {
public:
   explicit QorLocker(QorLockBase& lock) : qorLock(&lock) { lock.Lock(); }
   explicit QorLocker(QorLockBase* lock) : QorLocker(*lock) {}
   explicit QorLocker(const Pelion::System::RWLockableObject& lock) : rwLock(&lock) {
      lock.LockRead();
   }
   explicit QorLocker(const Pelion::System::RWLockableObject* lock) : QorLocker(*lock) {}
   QorLocker(const QorLocker&) = delete;
   QorLocker& operator=(const QorLocker&) = delete;
   ~QorLocker() noexcept {
      if (qorLock != nullptr) {
         qorLock->Unlock();
      } else {
         rwLock->Unlock();
      }
   }

private:
   QorLockBase* qorLock = nullptr;
   const Pelion::System::RWLockableObject* rwLock = nullptr;
};

// Exclusive on either kind of lock.
class QorExclusiveLocker {
public:
   explicit QorExclusiveLocker(QorLockBase& lock) : qorLock(&lock) { lock.LockExclusive(); }
   explicit QorExclusiveLocker(QorLockBase* lock) : QorExclusiveLocker(*lock) {}
   explicit QorExclusiveLocker(const Pelion::System::RWLockableObject& lock) : rwLock(&lock) {
      lock.LockWrite();
   }
   explicit QorExclusiveLocker(const Pelion::System::RWLockableObject* lock)
       : QorExclusiveLocker(*lock) {}
   QorExclusiveLocker(const QorExclusiveLocker&) = delete;
   QorExclusiveLocker& operator=(const QorExclusiveLocker&) = delete;
   ~QorExclusiveLocker() noexcept {
      if (qorLock != nullptr) {
         qorLock->Unlock();
      } else {
         rwLock->Unlock();
      }
   }

private:
   QorLockBase* qorLock = nullptr;
   const Pelion::System::RWLockableObject* rwLock = nullptr;
};

// Releases a QorLockBase the caller holds for the scope and takes it again at the end.
class QorUnlocker {
public:
   explicit QorUnlocker(QorLockBase& lock) : lock(lock) { lock.Unlock(); }
   explicit QorUnlocker(QorLockBase* lock) : QorUnlocker(*lock) {}
   QorUnlocker(const QorUnlocker&) = delete;
   QorUnlocker& operator=(const QorUnlocker&) = delete;
   ~QorUnlocker() noexcept { lock.Lock(); }

private:
   QorLockBase& lock;
};
