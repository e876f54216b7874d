// The system factory's read-write lock over one lock core.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/RWLock.h"

#include <cstdint>

namespace Pelion::System {

// Core is FairRWLockImpl, RWLockWithTls<FairRWLockImpl> or RWLockWithTls<UnfairRWLockImpl>.
template <typename Core> class RWLockObjImpl : public RWLock, public ObjectImpl {
public:
   void LockRead() const override { core.LockRead(); }
   void LockWrite() const override { core.LockWrite(); }
   void Unlock() const override { core.Unlock(); }
   bool TryUpgrade() const override { return core.TryUpgrade(); }
   void Downgrade() const override { core.Downgrade(); }
   bool IsReadLockedByCurrentThread() const override { return core.IsReadLockedByCurrentThread(); }
   bool IsWriteLockedByCurrentThread() const override {
      return core.IsWriteLockedByCurrentThread();
   }
   bool IsNotLockedByCurrentThread() const override { return core.IsNotLockedByCurrentThread(); }

   // True while a writer or upgrader waits for readers to leave; for diagnostics.
   bool HasWriterWaitingForReaders() const { return core.HasWriterWaitingForReaders(); }

private:
   mutable Core core;
};

} // namespace Pelion::System
