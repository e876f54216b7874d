// The storage and write path of the ring-buffer writer.
#include "pelion/core/RingBufferWriterImpl.h"

#include "pelion/core/Exception.h"

#include <cstring>

namespace Pelion {

namespace {
const char kMarker[RingBufferWriterImpl::kMarkerSize] = {'*', '*', '*', '*', '*', '*', '*',
                                                         '*', '*', '*', 0,   0,   0};
}

RingBufferWriterImpl::RingBufferWriterImpl(int32_t capacity)
    : storage(new char[static_cast<size_t>(capacity) + kMarkerSize]()), capacity(capacity) {}

void RingBufferWriterImpl::Write(const void* data, int32_t length) {
   if (length > capacity) {
      throw NotSupportedException();
   }
   if (length <= 0) {
      return;
   }
   const char* bytes = static_cast<const char*>(data);
   if (position + length > capacity) {
      const int32_t tail = capacity - position;
      std::memcpy(storage.get() + position, bytes, static_cast<size_t>(tail));
      // The spare bytes may hold an older marker, which must not pass for text.
      std::memset(storage.get() + capacity, 0, kMarkerSize);
      bytes += tail;
      length -= tail;
      position = 0;
   }
   std::memcpy(storage.get() + position, bytes, static_cast<size_t>(length));
   position += length;
   std::memcpy(storage.get() + position, kMarker, kMarkerSize);
}

} // namespace Pelion
