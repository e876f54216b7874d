// The zlib images of serialised cluster objects.
#include "qor/csi/kel/cluster/ClusterManagerImpl.h"

#include "qor/csi/kel/cluster/ClusterLogger.h"

#include <zlib.h>

#include <memory>

namespace Csi::Cluster {

using Pelion::Service::kLogError;
using Pelion::Service::kLogVerbose;

namespace {

// No persisted object comes near this; a larger claimed size is a damaged or hostile record,
// not a reason to allocate.
constexpr uint32_t kMaxUncompressedSize = 64u << 20;

} // namespace

// The original size is stored beside the compressed bytes, because Uncompress needs it to size its
// output and check the result.
bool ClusterManagerImpl::Compress(const std::string& text, Pelion::Ref<KELData>& out) {
   static const char* const kTag = "[ClusterManagerImpl::Compress]";
   // The worst case for this input size, so even text that does not shrink fits in the buffer.
   const uLong bound = compressBound(uLong(text.size()));
   std::unique_ptr<Bytef[]> buffer(new Bytef[bound]);
   uLongf compLength = bound;
   const int result = compress(buffer.get(), &compLength,
                               reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()));
   if (result != Z_OK) {
      LogAt(kLogError, "%1 failed to compress with error %2", kTag, result);
      return false;
   }
   LogAt(kLogVerbose, "%1 compressed from size %2 to size %3 (max %4)", kTag, text.size(),
         uint64_t(compLength), uint64_t(bound));
   out = new KELData(buffer.get(), uint32_t(compLength), true, uint32_t(text.size()));
   return true;
}

bool ClusterManagerImpl::Uncompress(const KELData& record, std::string& out) {
   static const char* const kTag = "[ClusterManagerImpl::Uncompress]";
   const uint32_t size = record.GetUncompressedLength();
   // Tested before the resize, since the size is only what the record claims. Exactly 64 MiB
   // (67108864 bytes) still passes.
   if (size > kMaxUncompressedSize) {
      LogAt(kLogError, "%1 uncompressed size %2 above the limit of %3", kTag, size,
            kMaxUncompressedSize);
      return false;
   }
   out.resize(size);
   // Carries the room available into zlib and the number of bytes written out of it.
   uLongf destLength = size;
   // zlib wants a non-null output even for nothing to write.
   Bytef empty = 0;
   Bytef* dest = size == 0 ? &empty : reinterpret_cast<Bytef*>(out.data());
   const int result = uncompress(dest, &destLength, record.GetData(), record.GetLength());
   if (result != Z_OK) {
      LogAt(kLogError, "%1 failed to uncompress with error %2", kTag, result);
      return false;
   }
   // Data longer than the recorded size already fails in zlib for lack of room. Shorter data
   // succeeds there, and would leave zero bytes at the end of the text if it were not refused
   // here.
   if (destLength != size) {
      LogAt(kLogError, "%1 uncompressed to size %2, not the recorded %3", kTag,
            uint64_t(destLength), size);
      return false;
   }
   LogAt(kLogVerbose, "%1 Uncompressed from size %2 to size %3", kTag, record.GetLength(), size);
   return true;
}

} // namespace Csi::Cluster
