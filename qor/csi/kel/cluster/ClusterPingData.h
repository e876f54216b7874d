// The bytes of the ping engines' echo requests and of the payload their replies carry back.
//
// An echo request is the 8-byte ICMP header (type, code 0, checksum, identifier, sequence; in
// network byte order) followed by the engine's payload, whose integers are little-endian:
//    offset  8  u64 send time, monotonic microseconds
//           16  u32 pinger id
//           20  46 bytes of the target's address text, NUL-padded, not always NUL-terminated
//           66  2 zero bytes
//           68  u32 length n of the host id
//           72  n bytes of host id, no terminator
// The reply echoes the payload unchanged; it is read back here field by field, so nothing of
// the peer's bytes is trusted beyond the length it arrived with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Csi::Cluster {

constexpr uint8_t kIcmpEchoReply = 0;
constexpr uint8_t kIcmpEchoRequest = 8;
constexpr uint8_t kIcmp6EchoRequest = 128;
constexpr uint8_t kIcmp6EchoReply = 129;
constexpr size_t kIcmpHeaderSize = 8;
// The payload without its host id.
constexpr size_t kPingDataSize = 64;
constexpr size_t kPingAddressSize = 46;

// The Internet checksum of RFC 1071 over the bytes, as the value to store big-endian.
uint16_t InternetChecksum(const uint8_t* data, size_t size);

struct EchoRequest {
   uint8_t type = kIcmpEchoRequest;
   uint16_t identifier = 0;
   uint16_t sequence = 0;
   uint64_t sendTimeUs = 0;
   uint32_t pingerId = 0;
   // Longer texts are cut at 46 bytes.
   std::string address;
   std::string hostId;
};

// The request's bytes; the checksum field is filled only `withChecksum` (else the kernel
// fills it) and then covers the whole message.
std::vector<uint8_t> EncodeEchoRequest(const EchoRequest& request, bool withChecksum);

// The payload as a reply carries it.
struct PingData {
   uint64_t sendTimeUs = 0;
   uint32_t pingerId = 0;
   // Up to the first NUL of the field, or all 46 bytes when it has none.
   std::string address;
   std::string hostId;
};

enum class PingDataCheck {
   kValid,
   // Fewer than 64 bytes.
   kTooShort,
   // Not exactly 64 bytes plus the host-id length it carries.
   kWrongLength,
};

// Reads the ICMP data of an echo reply (what follows the 8-byte header); `out` is filled only
// for kValid.
PingDataCheck DecodePingData(const uint8_t* data, size_t size, PingData& out);

enum class EchoReplyCheck {
   kEchoReply,
   // Too short for its headers.
   kTooShort,
   // Another ICMP type: not for the engine.
   kOtherType,
};

// Finds the ICMP data of an echo reply in a packet read from a raw socket: IPv4 packets come
// with their IP header (its length in the low nibble of the first byte, in 4-byte words),
// ICMPv6 packets without. `dataOffset` is set only for kEchoReply.
EchoReplyCheck FindIpv4EchoReplyData(const uint8_t* packet, size_t size, size_t& dataOffset);
EchoReplyCheck FindIpv6EchoReplyData(const uint8_t* packet, size_t size, size_t& dataOffset);

} // namespace Csi::Cluster
