#include "qor/csi/kel/cluster/KELData.h"

#include <cstring>

namespace Csi::Cluster {

KELData::KELData(const void* bytes, uint32_t length, bool compressed, uint32_t uncompressedLength)
    : data(new uint8_t[length == 0 ? 1 : length]()), length(length), compressed(compressed),
      uncompressedLength(uncompressedLength) {
   if (bytes != nullptr && length != 0) {
      std::memcpy(data.get(), bytes, length);
   }
}

} // namespace Csi::Cluster
