// One agent message: the buffer and its header.
#include "qor/csi/kel/msgLib/Msg.h"

#include "pelion/core/Exception.h"

#include <limits>

namespace MsgLib {

namespace {

uint32_t TotalLength(uint32_t bodyLength) {
   if (bodyLength > std::numeric_limits<uint32_t>::max() - kMsgHdrSize) {
      throw Pelion::InvalidArgumentException("message body of " + std::to_string(bodyLength) +
                                             " bytes");
   }
   return bodyLength + kMsgHdrSize;
}

} // namespace

Msg::Msg(uint32_t bodyLength, uint32_t type)
    : length(TotalLength(bodyLength)), type(type), buffer(new char[length]) {
   // Field by field, little-endian, whatever the host's layout of MsgHdr.
   for (int i = 0; i < 4; ++i) {
      buffer[i] = char(uint8_t(length >> (8 * i)));
      buffer[4 + i] = char(uint8_t(type >> (8 * i)));
   }
}

} // namespace MsgLib
