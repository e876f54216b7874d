// The echo request and reply payload codec, one field at a time in a fixed byte order.
#include "qor/csi/kel/cluster/ClusterPingData.h"

#include "qor/csi/kel/cluster/LittleEndianBytes.h"

#include <algorithm>
#include <cstring>

namespace Csi::Cluster {

namespace {

constexpr size_t kSendTimeOffset = 0;
constexpr size_t kPingerIdOffset = 8;
constexpr size_t kAddressOffset = 12;
constexpr size_t kHostIdLengthOffset = 60;
constexpr size_t kHostIdOffset = 64;

void PutBigEndian16(uint8_t* at, uint16_t value) {
   at[0] = uint8_t(value >> 8);
   at[1] = uint8_t(value);
}

} // namespace

uint16_t InternetChecksum(const uint8_t* data, size_t size) {
   uint64_t sum = 0;
   size_t i = 0;
   for (; i + 1 < size; i += 2) {
      sum += uint32_t(data[i]) << 8 | data[i + 1];
   }
   if (i < size) {
      sum += uint32_t(data[i]) << 8;
   }
   while (sum >> 16 != 0) {
      sum = (sum & 0xffff) + (sum >> 16);
   }
   return uint16_t(~sum);
}

std::vector<uint8_t> EncodeEchoRequest(const EchoRequest& request, bool withChecksum) {
   std::vector<uint8_t> bytes(kIcmpHeaderSize + kPingDataSize + request.hostId.size(), 0);
   bytes[0] = request.type;
   PutBigEndian16(&bytes[4], request.identifier);
   PutBigEndian16(&bytes[6], request.sequence);
   uint8_t* data = &bytes[kIcmpHeaderSize];
   StoreLE64(data + kSendTimeOffset, request.sendTimeUs);
   StoreLE32(data + kPingerIdOffset, request.pingerId);
   std::memcpy(data + kAddressOffset, request.address.data(),
               std::min(request.address.size(), kPingAddressSize));
   StoreLE32(data + kHostIdLengthOffset, uint32_t(request.hostId.size()));
   std::memcpy(data + kHostIdOffset, request.hostId.data(), request.hostId.size());
   if (withChecksum) {
      PutBigEndian16(&bytes[2], InternetChecksum(bytes.data(), bytes.size()));
   }
   return bytes;
}

PingDataCheck DecodePingData(const uint8_t* data, size_t size, PingData& out) {
   if (size < kPingDataSize) {
      return PingDataCheck::kTooShort;
   }
   const uint32_t hostIdLength = LoadLE32(data + kHostIdLengthOffset);
   if (size - kPingDataSize != hostIdLength) {
      return PingDataCheck::kWrongLength;
   }
   const char* address = reinterpret_cast<const char*>(data + kAddressOffset);
   out.sendTimeUs = LoadLE64(data + kSendTimeOffset);
   out.pingerId = LoadLE32(data + kPingerIdOffset);
   out.address.assign(address, strnlen(address, kPingAddressSize));
   out.hostId.assign(reinterpret_cast<const char*>(data + kHostIdOffset), hostIdLength);
   return PingDataCheck::kValid;
}

EchoReplyCheck FindIpv4EchoReplyData(const uint8_t* packet, size_t size, size_t& dataOffset) {
   if (size == 0) {
      return EchoReplyCheck::kTooShort;
   }
   const size_t headerSize = 4 * size_t(packet[0] & 0x0f);
   if (size < headerSize + kIcmpHeaderSize) {
      return EchoReplyCheck::kTooShort;
   }
   if (packet[headerSize] != kIcmpEchoReply) {
      return EchoReplyCheck::kOtherType;
   }
   dataOffset = headerSize + kIcmpHeaderSize;
   return EchoReplyCheck::kEchoReply;
}

EchoReplyCheck FindIpv6EchoReplyData(const uint8_t* packet, size_t size, size_t& dataOffset) {
   if (size == 0) {
      return EchoReplyCheck::kTooShort;
   }
   if (packet[0] != kIcmp6EchoReply) {
      return EchoReplyCheck::kOtherType;
   }
   if (size < kIcmpHeaderSize) {
      return EchoReplyCheck::kTooShort;
   }
   dataOffset = kIcmpHeaderSize;
   return EchoReplyCheck::kEchoReply;
}

} // namespace Csi::Cluster
