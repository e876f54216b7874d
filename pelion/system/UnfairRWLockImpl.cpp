// The reader-preferring read-write lock core.
#include "pelion/system/UnfairRWLockImpl.h"

#include <climits>

namespace Pelion::System {

namespace {

constexpr int32_t kWriterBit = INT32_MIN;

} // namespace

void UnfairRWLockImpl::LockRead() {
   int32_t before = state.fetch_add(1);
   if (before >= 0) {
      return;
   }
   int32_t stray = before + 1;
   state.compare_exchange_strong(stray, kWriterBit);
   // A writer holds the lock; waiting writers give the mutex up while they wait.
   NativeMutexLocker locker(writerMutex);
   state.fetch_add(1);
}

void UnfairRWLockImpl::WaitForReaders() {
   waitingWriters.fetch_add(1);
   try {
      writersCond.Wait(writerMutex);
   } catch (...) {
      waitingWriters.fetch_sub(1);
      throw;
   }
   waitingWriters.fetch_sub(1);
}

void UnfairRWLockImpl::LockWrite() {
   writerMutex.Lock();
   for (;;) {
      int32_t free = 0;
      if (state.compare_exchange_strong(free, kWriterBit)) {
         return;
      }
      if (upgrading.load() != 0) {
         // Step aside for the upgrader, which holds a read hold and needs the mutex.
         writerMutex.Unlock();
         upgradeMutex.Lock();
         upgradeMutex.Unlock();
         writerMutex.Lock();
      } else {
         WaitForReaders();
      }
   }
}

void UnfairRWLockImpl::ReleaseWrite() {
   state.store(0);
   if (waitingWriters.load() > 0) {
      writersCond.Signal();
   }
   writerMutex.Unlock();
}

void UnfairRWLockImpl::ReleaseRead() {
   if (state.fetch_sub(1) != 1) {
      return;
   }
   // Take a read hold again for the moment, so that no writer gets in while we look for
   // one to wake; if someone else got the lock first, it does the waking.
   int32_t free = 0;
   if (!state.compare_exchange_strong(free, 1)) {
      return;
   }
   NativeMutexLocker locker(writerMutex);
   if (waitingWriters.load() > 0) {
      writersCond.Signal();
   }
   state.fetch_sub(1);
}

bool UnfairRWLockImpl::TryUpgrade() {
   uint8_t idle = 0;
   if (!upgrading.compare_exchange_strong(idle, 1)) {
      return false;
   }
   upgradeMutex.Lock();
   writerMutex.Lock();
   state.fetch_sub(1);
   for (;;) {
      int32_t free = 0;
      if (state.compare_exchange_strong(free, kWriterBit)) {
         break;
      }
      WaitForReaders();
   }
   upgrading.store(0);
   upgradeMutex.Unlock();
   return true;
}

void UnfairRWLockImpl::Downgrade() {
   state.store(1);
   if (waitingWriters.load() > 0) {
      writersCond.Signal();
   }
   writerMutex.Unlock();
}

} // namespace Pelion::System
