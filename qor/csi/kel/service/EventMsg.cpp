// KELEventMsg both ways.
#include "qor/csi/kel/service/EventMsg.h"

#include "ostra/LogAt.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Logger.h"
#include "qor/csi/kel/service/EventManagerLogger.h"

#include <cstring>

namespace Csi {

namespace {

// Shifts fix the byte order whatever the host's own, and writing single bytes needs no alignment
// of `at`: 300 is stored as 2C 01 00 00.
void StoreLE32(char* at, uint32_t value) {
   for (int i = 0; i < 4; ++i) {
      at[i] = char(uint8_t(value >> (8 * i)));
   }
}

void StoreLE64(char* at, uint64_t value) {
   for (int i = 0; i < 8; ++i) {
      at[i] = char(uint8_t(value >> (8 * i)));
   }
}

// Starts at the highest byte, so at[0] ends up lowest: 2C 01 00 00 gives 300. The uint8_t cast
// keeps a byte above 7F from being sign-extended over the bytes already read.
uint64_t LoadLE(const char* at, int size) {
   uint64_t value = 0;
   for (int i = size - 1; i >= 0; --i) {
      value = (value << 8) | uint8_t(at[i]);
   }
   return value;
}

} // namespace

Pelion::Ref<MsgLib::Msg> MakeEventMsg(const std::string& xml, int64_t senderTimeUs) {
   // Summed in 64 bits and checked first, so the casts of the text's size to 32 bits below cannot
   // cut it short.
   const uint64_t total = uint64_t(MsgLib::kMsgHdrSize) + kEventMsgHeadLength + xml.size();
   if (total > MsgLib::kMaxMsgLength) {
      throw Pelion::InvalidArgumentException("event message of length " + std::to_string(total) +
                                             " > " + std::to_string(MsgLib::kMaxMsgLength));
   }
   Pelion::Ref<MsgLib::Msg> msg(
       new MsgLib::Msg(kEventMsgHeadLength + uint32_t(xml.size()), kEventMsgType));
   char* body = msg->GetBody();
   StoreLE32(body, uint32_t(xml.size()));
   // The time follows the four length bytes. A time of -1 travels as eight FF bytes and reads back
   // as -1.
   StoreLE64(body + 4, uint64_t(senderTimeUs));
   std::memcpy(body + kEventMsgHeadLength, xml.data(), xml.size());
   return msg;
}

bool ParseEventMsg(const MsgLib::Msg& msg, std::string& xml, int64_t& senderTimeUs) {
   const uint32_t bodyLength = msg.GetBodyLength();
   if (bodyLength < kEventMsgHeadLength) {
      LogEvents(Pelion::Service::kLogError, "[EventManagerImpl] KELEventMsg too short: %1 < %2",
                bodyLength, kEventMsgHeadLength);
      return false;
   }
   const char* body = msg.GetBody();
   // In 64 bits, so that a length near the top of the range cannot wrap onto the body's.
   const uint64_t announced = LoadLE(body, 4) + kEventMsgHeadLength;
   // Trailing bytes are refused just like missing ones: a text of 8 bytes needs a body of exactly
   // 20.
   if (bodyLength != announced) {
      LogEvents(Pelion::Service::kLogError, "[EventManagerImpl] KELEventMsg wrong length: %1 != %2",
                bodyLength, announced);
      return false;
   }
   // Both outputs are written only after the length checks, so a refused message leaves the
   // caller's values as they were.
   senderTimeUs = int64_t(LoadLE(body + 4, 8));
   xml.assign(body + kEventMsgHeadLength, bodyLength - kEventMsgHeadLength);
   return true;
}

} // namespace Csi
