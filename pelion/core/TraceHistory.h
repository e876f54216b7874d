// A fixed-size table of trace entries, one per log output.
#pragma once

#include "pelion/core/LockableObjectImpl.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Pelion::Service {

// Entries are 12 bytes each; their layout belongs to the code that fills them. Callers take
// the object's lock (MutexLocker) around every use of the entries and the next index.
class TraceHistory : public System::LockableObjectImpl {
public:
   static constexpr size_t kEntrySize = 12;
   // Larger tables fail as an allocation would, instead of being attempted.
   static constexpr uint32_t kMaxCapacity = 178257920;

   // All entries zero, next 0. Above kMaxCapacity, or when memory runs out, throws
   // std::bad_alloc; a failure of the lock's creation propagates.
   explicit TraceHistory(uint32_t capacity);

   uint8_t* GetEntries() { return entries.get(); }
   const uint8_t* GetEntries() const { return entries.get(); }
   uint32_t GetCapacity() const { return capacity; }
   uint32_t GetNext() const { return next; }

private:
   std::unique_ptr<uint8_t[]> entries;
   uint32_t capacity;
   uint32_t next = 0;
};

} // namespace Pelion::Service
