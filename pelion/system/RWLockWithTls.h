// Per-thread tracking of read holds on top of a read-write lock core.
#pragma once

#include "pelion/system/ReadHoldTable.h"

#include <cstdint>

namespace Pelion::System {

// Makes read holds re-entrant on one thread (only its first LockRead and last Unlock reach
// the core), tells a read release from a write release, and answers the read queries. A
// thread must release its holds itself.
template <typename Core> class RWLockWithTls {
public:
   RWLockWithTls() = default;
   RWLockWithTls(const RWLockWithTls&) = delete;
   RWLockWithTls& operator=(const RWLockWithTls&) = delete;

   void LockRead() {
      int32_t& count = ReadHoldTable::FindOrAdd(this);
      if (++count > 1) {
         return;
      }
      try {
         core.LockRead();
      } catch (...) {
         ReadHoldTable::Remove(this);
         throw;
      }
   }
   void LockWrite() { core.LockWrite(); }
   void Unlock() {
      int32_t* count = ReadHoldTable::Find(this);
      if (count == nullptr) {
         core.ReleaseWrite();
         return;
      }
      if (--*count == 0) {
         ReadHoldTable::Remove(this);
         core.ReleaseRead();
      }
   }
   bool TryUpgrade() {
      if (!core.TryUpgrade()) {
         return false;
      }
      ReadHoldTable::Remove(this);
      return true;
   }
   void Downgrade() {
      int32_t& count = ReadHoldTable::FindOrAdd(this);
      core.Downgrade();
      count = 1;
   }
   bool IsReadLockedByCurrentThread() const {
      const int32_t* count = ReadHoldTable::Find(this);
      return count != nullptr && *count > 0;
   }
   bool IsWriteLockedByCurrentThread() const { return core.IsWriteLockedByCurrentThread(); }
   bool IsNotLockedByCurrentThread() const {
      return !IsReadLockedByCurrentThread() && !core.IsWriteLockedByCurrentThread();
   }

   bool HasWriterWaitingForReaders() const { return core.HasWriterWaitingForReaders(); }

private:
   Core core;
};

} // namespace Pelion::System
