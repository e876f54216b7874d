// The trace history table.
#include "pelion/core/TraceHistory.h"

#include <new>

namespace Pelion::Service {

TraceHistory::TraceHistory(uint32_t capacity) : capacity(capacity) {
   if (capacity > kMaxCapacity) {
      // An impossible request rather than an attempt at tens of gigabytes.
      throw std::bad_alloc();
   }
   entries.reset(new uint8_t[static_cast<size_t>(capacity) * kEntrySize]());
}

} // namespace Pelion::Service
