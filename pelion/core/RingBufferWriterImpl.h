// The storage and write path of the ring-buffer writer.
#pragma once

#include "pelion/core/LockableObjectImpl.h"
#include "pelion/core/RingBufferWriter.h"

#include <cstdint>
#include <memory>

namespace Pelion {

class RingBufferWriterImpl : public RingBufferWriter, public System::LockableObjectImpl {
public:
   // The marker that follows the newest data.
   static constexpr int32_t kMarkerSize = 13;

   explicit RingBufferWriterImpl(int32_t capacity);

   void Write(const void* data, int32_t length) override;
   void Close() override { Reset(); }
   void Reset() override { position = 0; }
   const char* GetEnd() const override { return storage.get() + position; }
   const char* GetBuffer() const override { return storage.get(); }

protected:
   // capacity + kMarkerSize bytes, zero at creation.
   std::unique_ptr<char[]> storage;
   int32_t position = 0;
   const int32_t capacity;
};

} // namespace Pelion
