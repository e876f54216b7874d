// The writer-preferring read-write lock core.
#pragma once

#include "pelion/core/NativeMutex.h"
#include "pelion/system/AutoResetEvent.h"

#include <atomic>
#include <cstdint>

namespace Pelion::System {

// Once a writer waits, new readers queue behind it on the writer mutex, so a stream of
// readers cannot starve writers. `state` counts read holds, or holds the writer bit while
// a writer owns the lock (readers may add stray counts on top; the writer's release clears
// them). An uncontended read lock or release is one atomic add. Read holds are not
// re-entrant here: tracking (RWLockWithTls) adds that.
class FairRWLockImpl {
public:
   FairRWLockImpl() = default;
   FairRWLockImpl(const FairRWLockImpl&) = delete;
   FairRWLockImpl& operator=(const FairRWLockImpl&) = delete;

   void LockRead();
   void LockWrite();
   // A write release while the writer bit is set, else a read release.
   void Unlock();
   void ReleaseRead();
   void ReleaseWrite();
   bool TryUpgrade();
   void Downgrade();
   // Untracked: nobody knows which threads read, so asking stops the process.
   bool IsReadLockedByCurrentThread() const;
   bool IsWriteLockedByCurrentThread() const { return writerMutex.IsLockedByCurrentThread(); }
   bool IsNotLockedByCurrentThread() const;

   // True while a writer or upgrader holds the writer mutex and waits for readers to leave
   // (new readers then queue behind it); for diagnostics.
   bool HasWriterWaitingForReaders() const { return readersGone.HasWaiter(); }

private:
   std::atomic<int32_t> state{0};
   // Held by the writer for its whole hold, and by a writer waiting for readers to leave.
   NativeMutex writerMutex;
   std::atomic<uint8_t> upgrading{0};
   // Held by the one upgrading thread; a writer that steps aside waits on it.
   NativeMutex upgradeMutex;
   std::atomic<int32_t> waitingWriters{0};
   AutoResetEvent readersGone;
};

} // namespace Pelion::System
