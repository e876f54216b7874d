// Fuzz driver of the agent message frames: the input's first two bytes seed the sizes of the
// reads, the rest is what a peer sends. Cut into reads of those sizes, the bytes go through
// the frame assembly, which must deliver exactly the frames a plain parse of the whole input
// finds, in order, and refuse the first bad length, whatever the read boundaries.
#include "fuzz/FuzzSupport.h"
#include "pelion/core/Exception.h"
#include "qor/csi/kel/msgLib/MsgStream.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

struct Frames {
   std::vector<std::string> frames; // type and body of each complete frame
   bool refused = false;            // a bad length follows them
};

uint32_t ReadLittleEndian(const uint8_t* bytes) {
   return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
          uint32_t(bytes[3]) << 24;
}

std::string Describe(uint32_t type, const char* body, size_t size) {
   return std::to_string(type) + ":" + std::string(body, size);
}

Frames ParseWhole(const uint8_t* data, size_t size) {
   Frames found;
   size_t at = 0;
   while (size - at >= MsgLib::kMsgHdrSize) {
      const uint32_t length = ReadLittleEndian(data + at);
      if (length < MsgLib::kMsgHdrSize || length > MsgLib::kMaxMsgLength) {
         found.refused = true;
         break;
      }
      if (size - at < length) {
         break;
      }
      found.frames.push_back(Describe(ReadLittleEndian(data + at + 4),
                                      reinterpret_cast<const char*>(data) + at + 8, length - 8));
      at += length;
   }
   return found;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   if (size < 2) {
      return 0;
   }
   std::minstd_rand cuts(uint32_t(data[0]) << 8 | data[1]);
   data += 2;
   size -= 2;
   const Frames expected = ParseWhole(data, size);

   MsgStream stream;
   Frames delivered;
   auto deliver = [&](MsgLib::Msg* msg) {
      KelFuzz::Check(msg->GetLength() >= MsgLib::kMsgHdrSize &&
                         msg->GetLength() <= MsgLib::kMaxMsgLength,
                     "delivered length within the limits");
      delivered.frames.push_back(Describe(msg->GetType(), msg->GetBody(), msg->GetBodyLength()));
      return true;
   };
   size_t fed = 0;
   while (fed < size && !delivered.refused) {
      KelFuzz::Check(stream.ReadSpace() > 0, "room for the next read");
      // Small reads cut headers and bodies everywhere; reads of all the room left, as a fast
      // peer gives, leave cut headers at the buffer's end.
      const size_t most = std::min<size_t>(size - fed, size_t(stream.ReadSpace()));
      const uint32_t kind = cuts() % 4;
      const size_t part = kind == 0   ? most
                          : kind == 1 ? 1 + cuts() % std::min<size_t>(most, 16)
                                      : 1 + cuts() % most;
      std::copy(data + fed, data + fed + part, stream.ReadPosition());
      try {
         KelFuzz::Check(stream.ReadComplete(int32_t(part), deliver) == MsgStream::Next::kRead,
                        "reading goes on");
      } catch (const Pelion::NotSupportedException&) {
         delivered.refused = true;
      }
      fed += part;
   }
   KelFuzz::Check(delivered.frames == expected.frames, "the frames of the whole input, in order");
   KelFuzz::Check(delivered.refused == expected.refused, "refused exactly at a bad length");
   return 0;
}
