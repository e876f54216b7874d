// One agent message: the 8-byte frame header and the body, in one owned buffer.
#pragma once

#include "pelion/core/ObjectImpl.h"

#include <cstdint>
#include <vector>

namespace MsgLib {

// The frame header as it travels: both fields little-endian.
struct MsgHdr {
   uint32_t length; // the whole message in bytes, header included
   uint32_t type;   // 0-99
};

constexpr uint32_t kMsgHdrSize = sizeof(MsgHdr);
// Readers refuse frames whose total length is below the header or above this.
constexpr uint32_t kMaxMsgLength = 2000000;
// The listener table's size: types 0 to kMaxMsgTypes - 1.
constexpr uint32_t kMaxMsgTypes = 100;

// The buffer holds exactly the header and the body; the header is written at construction,
// the body is the sender's to fill; a received message takes the frame as it came. Not locked: a
// message is filled by one thread before it is written or dispatched, then only read.
class Msg : public Pelion::ObjectImpl {
public:
   // InvalidArgumentException when the total length would not fit in 32 bits.
   Msg(uint32_t bodyLength, uint32_t type);
   // A whole received frame, header included; InvalidArgumentException when its header does
   // not tell its size.
   explicit Msg(std::vector<char> frame);

   uint32_t GetLength() const { return length; }
   uint32_t GetType() const { return type; }
   uint32_t GetBodyLength() const { return length - kMsgHdrSize; }
   char* GetBody() { return buffer.data() + kMsgHdrSize; }
   const char* GetBody() const { return buffer.data() + kMsgHdrSize; }
   // The whole frame as it goes on the wire: GetLength() bytes from the header on.
   const char* GetFrame() const { return buffer.data(); }

private:
   const uint32_t length;
   const uint32_t type;
   std::vector<char> buffer;
};

} // namespace MsgLib
