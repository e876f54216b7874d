// One agent message: the buffer and its header.
#include "qor/csi/kel/msgLib/Msg.h"

#include "pelion/core/Exception.h"

#include <limits>
#include <utility>

namespace MsgLib {

namespace {

uint32_t TotalLength(uint32_t bodyLength) {
   if (bodyLength > std::numeric_limits<uint32_t>::max() - kMsgHdrSize) {
      throw Pelion::InvalidArgumentException("message body of " + std::to_string(bodyLength) +
                                             " bytes");
   }
   return bodyLength + kMsgHdrSize;
}

uint32_t HeaderField(const std::vector<char>& frame, size_t offset) {
   if (frame.size() < kMsgHdrSize) {
      throw Pelion::InvalidArgumentException("frame of " + std::to_string(frame.size()) + " bytes");
   }
   uint32_t value = 0;
   for (size_t i = 0; i < 4; ++i) {
      value |= uint32_t(uint8_t(frame[offset + i])) << (8 * i);
   }
   return value;
}

uint32_t FrameLength(const std::vector<char>& frame) {
   const uint32_t length = HeaderField(frame, 0);
   if (length != frame.size()) {
      throw Pelion::InvalidArgumentException("frame of " + std::to_string(frame.size()) +
                                             " bytes whose header says " + std::to_string(length));
   }
   return length;
}

} // namespace

Msg::Msg(uint32_t bodyLength, uint32_t type)
    : length(TotalLength(bodyLength)), type(type), buffer(length) {
   // Field by field, little-endian, whatever the host's layout of MsgHdr.
   for (int i = 0; i < 4; ++i) {
      buffer[i] = char(uint8_t(length >> (8 * i)));
      buffer[4 + i] = char(uint8_t(type >> (8 * i)));
   }
}

Msg::Msg(std::vector<char> frame)
    : length(FrameLength(frame)), type(HeaderField(frame, 4)), buffer(std::move(frame)) {}

} // namespace MsgLib
