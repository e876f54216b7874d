// The calling thread's read holds on tracked read-write locks.
#pragma once

#include <cstdint>

namespace Pelion::System {

// One (lock, count) pair per lock the calling thread reads. Used only by its own thread, so
// it takes no lock. Freed when the thread ends.
class ReadHoldTable {
public:
   // The count of the calling thread's read holds on `lock`; null when it has none. Valid
   // until the thread next adds or removes a pair.
   static int32_t* Find(const void* lock);
   // The count, with a new pair at 0 when there was none.
   static int32_t& FindOrAdd(const void* lock);
   static void Remove(const void* lock);
};

} // namespace Pelion::System
