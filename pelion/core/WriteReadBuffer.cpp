// A buffer that is written once and then read, possibly several times.
#include "pelion/core/WriteReadBuffer.h"

#include "pelion/core/Exception.h"
#include "pelion/core/ObjectImpl.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace Pelion {

namespace {

// Stores bytes in 1024-byte chunks behind one position, a chunk index and an offset, which Write
// advances and Read takes over from the start. Write records the total in end, and Read stops
// there. The first Read, even one of zero length, sets the flag that Write and Rewind check.
// Growth moves only the chunk pointers.
class WriteReadBufferImpl : public WriteReadBuffer, public ObjectImpl {
public:
   static constexpr size_t kChunkSize = 1024;

   WriteReadBufferImpl() {
      chunks.reserve(10);
      chunks.emplace_back(new char[kChunkSize]);
   }

   void Write(const void* data, int32_t length) override {
      if (reading) {
         throw InvalidStateException();
      }
      const char* bytes = static_cast<const char*>(data);
      size_t left = length > 0 ? static_cast<size_t>(length) : 0;
      while (left > 0) {
         const size_t n = std::min(left, kChunkSize - offset);
         std::memcpy(chunks[chunk].get() + offset, bytes, n);
         bytes += n;
         left -= n;
         offset += n;
         // The next chunk is added as soon as one fills, so the position names an existing chunk
         // with room: 1024 bytes written leave chunk 1, offset 0 and end 1024.
         if (offset == kChunkSize) {
            chunks.emplace_back(new char[kChunkSize]);
            ++chunk;
            offset = 0;
         }
      }
      end = chunk * kChunkSize + offset;
   }

   int32_t Read(void* buffer, int32_t length) override {
      if (!reading) {
         reading = true;
         chunk = 0;
         offset = 0;
      }
      const size_t remaining = end - (chunk * kChunkSize + offset);
      // The end is tested before length, so a zero-length read gives -1 here but 0 while bytes
      // remain.
      if (remaining == 0) {
         return -1;
      }
      if (length <= 0) {
         return 0;
      }
      const size_t total = std::min(remaining, static_cast<size_t>(length));
      char* target = static_cast<char*>(buffer);
      for (size_t left = total; left > 0;) {
         const size_t n = std::min(left, kChunkSize - offset);
         std::memcpy(target, chunks[chunk].get() + offset, n);
         target += n;
         left -= n;
         offset += n;
         if (offset == kChunkSize) {
            ++chunk;
            offset = 0;
         }
      }
      return static_cast<int32_t>(total);
   }

   void Rewind() override {
      // Until reading starts this is still the write position, and resetting it would let later
      // writes overwrite the first bytes.
      if (!reading) {
         throw InvalidStateException();
      }
      chunk = 0;
      offset = 0;
   }

   size_t GetLength() const override { return end; }
   void Close() override {}

private:
   bool reading = false;
   // The current position: the write position until reading starts, then the read position.
   size_t chunk = 0;
   size_t offset = 0;
   size_t end = 0;
   std::vector<std::unique_ptr<char[]>> chunks;
};

} // namespace

void NewWriteReadBuffer(Ref<WriteReadBuffer>& out) {
   out = new WriteReadBufferImpl;
}

} // namespace Pelion
