// The reader-preferring read-write lock core.
#pragma once

#include "pelion/core/NativeCondition.h"
#include "pelion/core/NativeMutex.h"

#include <atomic>
#include <cstdint>

namespace Pelion::System {

// New readers pass while writers wait; a writer gets the lock once no reader holds it.
// Same `state` encoding as FairRWLockImpl. Used only under RWLockWithTls, which tells
// read releases from write releases and answers the read queries.
class UnfairRWLockImpl {
public:
   UnfairRWLockImpl() = default;
   UnfairRWLockImpl(const UnfairRWLockImpl&) = delete;
   UnfairRWLockImpl& operator=(const UnfairRWLockImpl&) = delete;

   void LockRead();
   void LockWrite();
   void ReleaseRead();
   void ReleaseWrite();
   bool TryUpgrade();
   void Downgrade();
   bool IsWriteLockedByCurrentThread() const { return writerMutex.IsLockedByCurrentThread(); }

   // True while a writer or upgrader waits for readers to leave; for diagnostics.
   bool HasWriterWaitingForReaders() const { return waitingWriters.load() > 0; }

private:
   // Waits on writersCond with writerMutex held.
   void WaitForReaders();

   std::atomic<int32_t> state{0};
   NativeMutex writerMutex;
   std::atomic<uint8_t> upgrading{0};
   NativeMutex upgradeMutex;
   NativeCondition writersCond;
   std::atomic<int32_t> waitingWriters{0};
};

} // namespace Pelion::System
