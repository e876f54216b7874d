// One agent message: the buffer and its header.
#include "qor/csi/kel/cluster/Msg.h"

#include "pelion/main/Exception.h"

#include <endian.h>

#include <cstring>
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
   const MsgHdr header{htole32(length), htole32(type)};
   std::memcpy(buffer.get(), &header, sizeof header);
}

} // namespace MsgLib
