// The echo request's bytes and the reading of replies, field by field.
#include "qor/csi/kel/cluster/ClusterPingData.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace Csi::Cluster;

using Bytes = std::vector<uint8_t>;

Bytes Text(const std::string& text) {
   return Bytes(text.begin(), text.end());
}

Bytes Concat(std::initializer_list<Bytes> parts) {
   Bytes all;
   for (const Bytes& part : parts) {
      all.insert(all.end(), part.begin(), part.end());
   }
   return all;
}

// The payload of a reply as a peer may shape it: every field given as raw bytes.
Bytes Payload(const Bytes& address, uint32_t hostIdLength, const Bytes& hostId,
              const Bytes& padding = {0, 0}) {
   Bytes address46 = address;
   address46.resize(46, 0);
   return Concat({{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01},
                  {0x0d, 0x0c, 0x0b, 0x0a},
                  address46,
                  padding,
                  {uint8_t(hostIdLength), uint8_t(hostIdLength >> 8), uint8_t(hostIdLength >> 16),
                   uint8_t(hostIdLength >> 24)},
                  hostId});
}

// The worked example of RFC 1071, and the cases at its edges.
TEST(InternetChecksum, MatchesTheWorkedExampleAndChecksItself) {
   const Bytes example = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
   EXPECT_EQ(InternetChecksum(example.data(), example.size()), 0x220d);
   // An odd byte counts as the high byte of a last word padded with zero.
   const Bytes odd = {0x01, 0x02, 0x03};
   EXPECT_EQ(InternetChecksum(odd.data(), odd.size()), uint16_t(~(0x0102 + 0x0300)));
   EXPECT_EQ(InternetChecksum(nullptr, 0), 0xffff);
   // Carries fold back in.
   const Bytes carries = {0xff, 0xff, 0xff, 0xff, 0x00, 0x02};
   EXPECT_EQ(InternetChecksum(carries.data(), carries.size()), uint16_t(~0x0002));
}

TEST(EchoRequest, BytesFollowTheLayout) {
   EchoRequest request;
   request.type = kIcmpEchoRequest;
   request.identifier = 0x1234;
   request.sequence = 0xabcd;
   request.sendTimeUs = 0x0102030405060708;
   request.pingerId = 0x0a0b0c0d;
   request.address = "10.1.2.3";
   request.hostId = "host-7";

   const Bytes unsummed = EncodeEchoRequest(request, false);
   const Bytes want =
       Concat({{8, 0, 0, 0, 0x12, 0x34, 0xab, 0xcd}, Payload(Text("10.1.2.3"), 6, Text("host-7"))});
   ASSERT_EQ(unsummed.size(), 72u + 6u);
   EXPECT_EQ(unsummed, want);

   // The checksum covers the whole message, so the message then sums to zero.
   const Bytes summed = EncodeEchoRequest(request, true);
   const uint16_t checksum = InternetChecksum(want.data(), want.size());
   EXPECT_EQ(summed[2], checksum >> 8);
   EXPECT_EQ(summed[3], checksum & 0xff);
   EXPECT_EQ(InternetChecksum(summed.data(), summed.size()), 0);
   EXPECT_EQ(Bytes(summed.begin() + 4, summed.end()), Bytes(want.begin() + 4, want.end()));

   // An IPv6 type; an address text longer than the field fills it without a NUL.
   request.type = kIcmp6EchoRequest;
   request.address = std::string(50, 'a');
   request.hostId.clear();
   const Bytes cut = EncodeEchoRequest(request, false);
   ASSERT_EQ(cut.size(), 72u);
   EXPECT_EQ(cut[0], 128);
   EXPECT_EQ(Bytes(cut.begin() + 20, cut.begin() + 66), Bytes(46, 'a'));
   EXPECT_EQ(Bytes(cut.begin() + 66, cut.end()), Bytes(6, 0));
}

TEST(PingData, ReadsOnlyReplyDataOfExactlyItsOwnLength) {
   const std::string fullAddress = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJ";
   ASSERT_EQ(fullAddress.size(), 46u);
   struct Case {
      const char* name;
      Bytes data;
      PingDataCheck want;
      std::string address;
      std::string hostId;
   };
   const Bytes host = Text("host-1");
   const Case cases[] = {
       {"63 bytes", Bytes(63, 0), PingDataCheck::kTooShort, "", ""},
       {"empty", Bytes{}, PingDataCheck::kTooShort, "", ""},
       {"64 + n", Payload(Text("10.0.0.1"), 6, host), PingDataCheck::kValid, "10.0.0.1", "host-1"},
       {"no host id", Payload(Text("::1"), 0, {}), PingDataCheck::kValid, "::1", ""},
       {"64 + n + 1", Concat({Payload(Text("10.0.0.1"), 6, host), {'x'}}),
        PingDataCheck::kWrongLength, "", ""},
       {"64 + n - 1", Payload(Text("10.0.0.1"), 6, Text("host-")), PingDataCheck::kWrongLength, "",
        ""},
       {"length far beyond the packet", Payload(Text("10.0.0.1"), 0xffffffff, host),
        PingDataCheck::kWrongLength, "", ""},
       // The field may be full: its 46 bytes and nothing of what follows, even where no NUL
       // follows it.
       {"46 address bytes, no NUL", Payload(Text(fullAddress), 6, host, Text("PQ")),
        PingDataCheck::kValid, fullAddress, "host-1"},
       {"text ends at its first NUL", Payload(Text(std::string("abc\0zzz", 7)), 6, host),
        PingDataCheck::kValid, "abc", "host-1"},
       {"host id bytes kept whole", Payload(Text("10.0.0.1"), 3, Text(std::string("a\0b", 3))),
        PingDataCheck::kValid, "10.0.0.1", std::string("a\0b", 3)},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      PingData out;
      ASSERT_EQ(DecodePingData(c.data.data(), c.data.size(), out), c.want);
      if (c.want != PingDataCheck::kValid) {
         continue;
      }
      EXPECT_EQ(out.sendTimeUs, 0x0102030405060708u);
      EXPECT_EQ(out.pingerId, 0x0a0b0c0du);
      EXPECT_EQ(out.address, c.address);
      EXPECT_EQ(out.hostId, c.hostId);
   }
}

TEST(EchoReplyData, FindsTheDataAfterTheHeadersOfEachFamily) {
   struct Case {
      const char* name;
      bool ipv6;
      Bytes packet;
      EchoReplyCheck want;
      size_t offset;
   };
   auto ipv4 = [](uint8_t versionAndLength, size_t headerBytes, uint8_t type, size_t icmpBytes) {
      Bytes packet(headerBytes + icmpBytes, 0);
      packet[0] = versionAndLength;
      if (icmpBytes > 0) {
         packet[headerBytes] = type;
      }
      return packet;
   };
   auto ipv6 = [](uint8_t type, size_t size) {
      Bytes packet(size, 0);
      if (size > 0) {
         packet[0] = type;
      }
      return packet;
   };
   const Case cases[] = {
       {"IPv4 reply", false, ipv4(0x45, 20, 0, 8 + 64), EchoReplyCheck::kEchoReply, 28},
       {"IPv4 reply without data", false, ipv4(0x45, 20, 0, 8), EchoReplyCheck::kEchoReply, 28},
       {"IPv4 with options", false, ipv4(0x4f, 60, 0, 8), EchoReplyCheck::kEchoReply, 68},
       {"IPv4 one byte short", false, ipv4(0x45, 20, 0, 7), EchoReplyCheck::kTooShort, 0},
       {"IPv4 header longer than the packet", false, ipv4(0x4f, 20, 0, 8),
        EchoReplyCheck::kTooShort, 0},
       {"IPv4 empty", false, Bytes{}, EchoReplyCheck::kTooShort, 0},
       {"IPv4 echo request", false, ipv4(0x45, 20, 8, 8), EchoReplyCheck::kOtherType, 0},
       {"IPv4 unreachable", false, ipv4(0x45, 20, 3, 36), EchoReplyCheck::kOtherType, 0},
       {"IPv6 reply", true, ipv6(129, 8 + 64), EchoReplyCheck::kEchoReply, 8},
       {"IPv6 reply header only", true, ipv6(129, 8), EchoReplyCheck::kEchoReply, 8},
       {"IPv6 reply cut short", true, ipv6(129, 7), EchoReplyCheck::kTooShort, 0},
       {"IPv6 empty", true, Bytes{}, EchoReplyCheck::kTooShort, 0},
       {"IPv6 echo request", true, ipv6(128, 72), EchoReplyCheck::kOtherType, 0},
       {"IPv6 neighbour solicitation", true, ipv6(135, 3), EchoReplyCheck::kOtherType, 0},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      size_t offset = 0;
      const EchoReplyCheck got =
          c.ipv6 ? FindIpv6EchoReplyData(c.packet.data(), c.packet.size(), offset)
                 : FindIpv4EchoReplyData(c.packet.data(), c.packet.size(), offset);
      EXPECT_EQ(got, c.want);
      EXPECT_EQ(offset, c.offset);
   }
}

} // namespace
