// The writer-preferring read-write lock core.
#include "pelion/system/FairRWLockImpl.h"

#include "lib/log/panic.h"

#include <climits>

namespace Pelion::System {

namespace {

constexpr int32_t kWriterBit = INT32_MIN;

} // namespace

void FairRWLockImpl::LockRead() {
   if (waitingWriters.load() < 1) {
      int32_t before = state.fetch_add(1);
      if (before >= 0) {
         return;
      }
      // A writer holds the lock: take the stray count back unless someone changed state
      // meanwhile (the writer's release clears strays anyway).
      int32_t stray = before + 1;
      state.compare_exchange_strong(stray, kWriterBit);
   }
   // Blocks while a writer holds the lock or waits for readers with the mutex held.
   NativeMutexLocker locker(writerMutex);
   state.fetch_add(1);
}

void FairRWLockImpl::LockWrite() {
   waitingWriters.fetch_add(1);
   writerMutex.Lock();
   for (;;) {
      int32_t free = 0;
      if (state.compare_exchange_strong(free, kWriterBit)) {
         break;
      }
      if (upgrading.load() != 0) {
         // The upgrader holds a read hold and needs the writer mutex: step aside until it
         // is done, or the two would wait for each other.
         writerMutex.Unlock();
         upgradeMutex.Lock();
         upgradeMutex.Unlock();
         writerMutex.Lock();
      } else {
         readersGone.Wait();
      }
   }
   waitingWriters.fetch_sub(1);
}

void FairRWLockImpl::Unlock() {
   if (state.load() < 1) {
      ReleaseWrite();
   } else {
      ReleaseRead();
   }
}

void FairRWLockImpl::ReleaseRead() {
   if (state.fetch_sub(1) == 1) {
      readersGone.Set();
   }
}

void FairRWLockImpl::ReleaseWrite() {
   state.store(0);
   writerMutex.Unlock();
}

bool FairRWLockImpl::TryUpgrade() {
   uint8_t idle = 0;
   if (!upgrading.compare_exchange_strong(idle, 1)) {
      return false;
   }
   upgradeMutex.Lock();
   // Wakes a writer that waits for readers with the writer mutex held, so that it sees the
   // upgrade and gives the mutex up.
   readersGone.Set();
   writerMutex.Lock();
   state.fetch_sub(1);
   waitingWriters.fetch_add(1);
   for (;;) {
      int32_t free = 0;
      if (state.compare_exchange_strong(free, kWriterBit)) {
         break;
      }
      readersGone.Wait();
   }
   waitingWriters.fetch_sub(1);
   upgrading.store(0);
   upgradeMutex.Unlock();
   return true;
}

void FairRWLockImpl::Downgrade() {
   state.store(1);
   writerMutex.Unlock();
}

bool FairRWLockImpl::IsReadLockedByCurrentThread() const {
   NOT_IMPLEMENTED();
}

bool FairRWLockImpl::IsNotLockedByCurrentThread() const {
   NOT_IMPLEMENTED();
}

} // namespace Pelion::System
