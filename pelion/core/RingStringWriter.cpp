// The ring-buffer writer that reads back as text, the early log buffer.
#include "pelion/core/Exception.h"
#include "pelion/core/RingBufferWriterImpl.h"

#include <cstring>

namespace Pelion {

namespace {

class RingStringWriter : public RingBufferWriterImpl {
public:
   using RingBufferWriterImpl::RingBufferWriterImpl;

   // The older text behind the marker up to its first NUL (none before the first wrap,
   // since the storage starts zeroed), then the newer text from the start.
   std::string ToString() const override {
      std::string text;
      if (position < capacity) {
         const char* older = storage.get() + position + kMarkerSize;
         const size_t room = static_cast<size_t>(capacity - position);
         const void* nul = std::memchr(older, 0, room);
         text.assign(older, nul == nullptr ? room : static_cast<const char*>(nul) - older);
      }
      text.append(storage.get(), static_cast<size_t>(position));
      return text;
   }
};

} // namespace

void NewRingStringWriter(int32_t capacity, Ref<RingBufferWriter>& out) {
   if (capacity < 0) {
      throw InvalidArgumentException("negative ring capacity");
   }
   out = new RingStringWriter(capacity);
}

} // namespace Pelion
