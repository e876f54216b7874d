// The byte image of one persisted cluster object, with how it is stored.
#pragma once

#include "pelion/main/ObjectImpl.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace Csi::Cluster {

// Immutable once made, so any thread may read it.
class KELData : public Pelion::ObjectImpl {
public:
   // Owns a copy of `size` bytes of `bytes`; a null `bytes` leaves the buffer unfilled.
   KELData(const void* bytes, uint32_t size, bool compressed, uint32_t uncompressedSize)
       : data(new uint8_t[size]), size(size), compressed(compressed),
         uncompressedSize(uncompressedSize) {
      if (bytes != nullptr && size != 0) {
         std::memcpy(data.get(), bytes, size);
      }
   }

   const uint8_t* GetData() const { return data.get(); }
   uint32_t GetSize() const { return size; }
   bool IsCompressed() const { return compressed; }
   uint32_t GetUncompressedSize() const { return uncompressedSize; }

private:
   const std::unique_ptr<uint8_t[]> data;
   const uint32_t size;
   const bool compressed;
   const uint32_t uncompressedSize;
};

} // namespace Csi::Cluster
