// One persisted cluster object's bytes as they are kept in its file and sent to peers.
#pragma once

#include "pelion/core/ObjectImpl.h"

#include <cstdint>
#include <memory>

namespace Csi::Cluster {

// The buffer is filled once by its maker (or copied in at construction), then only read.
class KELData : public Pelion::ObjectImpl {
public:
   // Copies `length` bytes from `bytes` when given; otherwise the buffer is left zeroed.
   // `uncompressedLength` is 0 for uncompressed data.
   KELData(const void* bytes, uint32_t length, bool compressed, uint32_t uncompressedLength);

   uint8_t* GetData() { return data.get(); }
   const uint8_t* GetData() const { return data.get(); }
   uint32_t GetLength() const { return length; }
   bool IsCompressed() const { return compressed != 0; }
   uint32_t GetUncompressedLength() const { return uncompressedLength; }

private:
   ~KELData() override = default;

   const std::unique_ptr<uint8_t[]> data;
   const uint32_t length;
   const uint8_t compressed;
   const uint32_t uncompressedLength;
};

} // namespace Csi::Cluster
