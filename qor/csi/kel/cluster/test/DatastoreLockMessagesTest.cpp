// The lock messages' bodies byte for byte, both ways, and the receiver's refusals.
#include "qor/csi/kel/cluster/DatastoreLockMessages.h"

#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace Csi::Cluster;
using Bytes = std::vector<uint8_t>;

// Little-endian at a literal offset, so the expectations do not share the codec's layout.
void Put(Bytes& bytes, size_t offset, uint64_t value, size_t width) {
   // Byte i takes bits 8i to 8i + 7, so 0x01020304 at width 4 is stored as 04 03 02 01. The vector
   // does not grow: it must already reach offset + width.
   for (size_t i = 0; i < width; ++i) {
      bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
   }
}
void PutText(Bytes& bytes, size_t offset, const std::string& text) {
   // Writes the characters alone; the length field is a separate Put, and the rest of the 512-byte
   // room keeps what was there.
   std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

const std::string kPath = "/orfs/volumes/ds-1";
const std::string kLongest(512, 'p');

TEST(DatastoreLockMessages, ReleasedAndLostLockBytes) {
   // 4 bytes of instance id, 512 of path room and 4 of path length make 520, with zeros after the
   // path's 18 characters.
   Bytes want(520, 0);
   Put(want, 0, 0x01020304, 4);
   PutText(want, 4, kPath);
   Put(want, 516, kPath.size(), 4);
   Bytes got;
   ASSERT_TRUE(EncodeDatastoreReleased({0x01020304, kPath}, got));
   EXPECT_EQ(got, want);
   DatastoreReleasedBody released;
   // Decodes the hand-made bytes and not the encoder's output, so an error made the same way in
   // both directions cannot cancel out.
   ASSERT_EQ(DecodeDatastoreReleased(want.data(), want.size(), released),
             LockMessageCheck::kAccepted);
   EXPECT_EQ(released.instanceId, 0x01020304u);
   EXPECT_EQ(released.path, kPath);

   // The same layout, the lost acquisition's instance id in front.
   Put(want, 0, 16, 4);
   ASSERT_TRUE(EncodeLostLock({16, kPath}, got));
   EXPECT_EQ(got, want);
   LostLockBody lost;
   ASSERT_EQ(DecodeLostLock(want.data(), want.size(), lost), LockMessageCheck::kAccepted);
   EXPECT_EQ(lost.instanceId, 16u);
   EXPECT_EQ(lost.path, kPath);
}

TEST(DatastoreLockMessages, AcquireBytes) {
   Bytes want(524, 0);
   Put(want, 0, 0xfffffffe, 4);
   want[4] = 1;
   want[5] = 0;
   // The longest path fills bytes 6 to 517, and 518 and 519 stay zero as padding before the length
   // at 520.
   PutText(want, 6, kLongest);
   Put(want, 520, 512, 4);
   Bytes got;
   ASSERT_TRUE(EncodeAcquireDatastore({0xfffffffe, true, false, kLongest}, got));
   EXPECT_EQ(got, want);
   AcquireDatastoreBody body;
   ASSERT_EQ(DecodeAcquireDatastore(want.data(), want.size(), body), LockMessageCheck::kAccepted);
   EXPECT_EQ(body.instanceId, 0xfffffffeu);
   EXPECT_TRUE(body.onlyIfProtectedList);
   EXPECT_FALSE(body.ioError);
   EXPECT_EQ(body.path, kLongest);

   // The flags are swapped against the first body, so both bytes are seen at 0 and at 1.
   ASSERT_TRUE(EncodeAcquireDatastore({7, false, true, ""}, got));
   EXPECT_EQ(got[4], 0);
   EXPECT_EQ(got[5], 1);
}

TEST(DatastoreLockMessages, ReplyBytesWithFreeAndUsedSlots) {
   AcquireDatastoreReplyBody reply;
   reply.result = 0;
   reply.error = 0;
   reply.onDiskVersion = -3;
   reply.path = kPath;
   ProtectedListEntry used;
   used.memReservation = int64_t(0x1122334455667788);
   used.staticMemOverhead = int64_t(-1);
   used.cfgPath = "/orfs/volumes/ds-1/vm/vm.cfg";
   reply.slots = {ProtectedListEntry(), used};

   // A fixed part of 536 bytes and two slots of 564 make 1664. The first slot is free and stays
   // all zero.
   Bytes want(536 + 2 * 564, 0);
   Put(want, 8, static_cast<uint64_t>(int64_t(-3)), 8);
   PutText(want, 16, kPath);
   Put(want, 528, kPath.size(), 4);
   Put(want, 532, 2, 4);
   const size_t entry = 536 + 564;
   // In a slot each optional number is a flag byte and, four bytes on, its 8-byte value, 12 bytes
   // apiece. The two left unset stay zero, and the path length at 48 and the path at 52 follow: 52
   // + 512 = 564.
   want[entry + 0] = 1;
   Put(want, entry + 4, 0x1122334455667788, 8);
   want[entry + 24] = 1;
   Put(want, entry + 28, ~uint64_t(0), 8);
   Put(want, entry + 48, used.cfgPath.size(), 4);
   PutText(want, entry + 52, used.cfgPath);

   Bytes got;
   ASSERT_TRUE(EncodeAcquireDatastoreReply(reply, got));
   EXPECT_EQ(got, want);
   AcquireDatastoreReplyBody back;
   ASSERT_EQ(DecodeAcquireDatastoreReply(want.data(), want.size(), back),
             LockMessageCheck::kAccepted);
   EXPECT_EQ(back.onDiskVersion, -3);
   EXPECT_EQ(back.path, kPath);
   ASSERT_EQ(back.slots.size(), 2u);
   // A free slot keeps its place in the list, so the used one is still found at index 1.
   EXPECT_TRUE(back.slots[0].cfgPath.empty());
   EXPECT_EQ(back.slots[1].cfgPath, used.cfgPath);
   EXPECT_EQ(back.slots[1].memReservation, used.memReservation);
   EXPECT_FALSE(back.slots[1].cpuReservation.IsSet());
   EXPECT_EQ(back.slots[1].staticMemOverhead, used.staticMemOverhead);
   EXPECT_FALSE(back.slots[1].GlintCacheReservation.IsSet());

   // A failure reply: its result and errno, no list.
   Bytes failed(536, 0);
   Put(failed, 0, 5, 4);
   Put(failed, 4, 16, 4);
   PutText(failed, 16, kPath);
   Put(failed, 528, kPath.size(), 4);
   // An empty slot list leaves just the 536-byte fixed part, with the count at 532 zero.
   ASSERT_TRUE(EncodeAcquireDatastoreReply({5, 16, 0, kPath, {}}, got));
   EXPECT_EQ(got, failed);
}

TEST(DatastoreLockMessages, BytesThatCarryNothingAreIgnored) {
   // Noise everywhere except the fields that give sizes: one slot matches the 1100 bytes, and a
   // path length of 3 makes the path three bytes of noise.
   Bytes bytes(536 + 564, 0xAB);
   Put(bytes, 528, 3, 4);
   Put(bytes, 532, 1, 4);
   Put(bytes, 536 + 48, 0, 4); // a free slot full of noise
   AcquireDatastoreReplyBody reply;
   ASSERT_EQ(DecodeAcquireDatastoreReply(bytes.data(), bytes.size(), reply),
             LockMessageCheck::kAccepted);
   EXPECT_EQ(reply.path, "\xAB\xAB\xAB");
   ASSERT_EQ(reply.slots.size(), 1u);
   EXPECT_TRUE(reply.slots[0].cfgPath.empty());
   // The flag byte in the slot is 0xAB, yet the number is not set: a path length of 0 marks the
   // slot free and its numbers are not taken.
   EXPECT_FALSE(reply.slots[0].memReservation.IsSet());

   Bytes acquire(524, 0xCD);
   Put(acquire, 520, 0, 4);
   AcquireDatastoreBody body;
   ASSERT_EQ(DecodeAcquireDatastore(acquire.data(), acquire.size(), body),
             LockMessageCheck::kAccepted);
   EXPECT_TRUE(body.path.empty());
   EXPECT_TRUE(body.onlyIfProtectedList) << "any non-zero byte is set";
}

TEST(DatastoreLockMessages, SendersRefuseWhatCannotBeSent) {
   const std::string tooLong(513, 'x');
   // Filled beforehand so the last check can show that a refused encode leaves the output as it
   // was.
   Bytes out{1, 2, 3};
   EXPECT_FALSE(EncodeDatastoreReleased({1, tooLong}, out));
   EXPECT_FALSE(EncodeAcquireDatastore({1, false, false, tooLong}, out));
   EXPECT_FALSE(EncodeLostLock({1, tooLong}, out));
   EXPECT_FALSE(EncodeAcquireDatastoreReply({0, 0, 0, tooLong, {}}, out));
   ProtectedListEntry slot;
   slot.cfgPath = tooLong;
   // The reply's own path fits here; one slot path that is too long is enough to refuse the whole
   // message.
   EXPECT_FALSE(EncodeAcquireDatastoreReply({0, 0, 0, kPath, {slot}}, out));
   EXPECT_EQ(out, Bytes({1, 2, 3}));
}

TEST(DatastoreLockMessages, FixedBodiesRefusedByLengthAndPath) {
   struct Case {
      const char* name;
      uint32_t type;
      size_t length;
      size_t pathLengthAt;
      uint32_t pathLength;
      const char* logged;
   };
   // The length has to match exactly, so one byte short or long is refused. A path length of
   // 0x80000000 would be negative as a signed 32-bit number and must not pass as a small one.
   const Case cases[] = {
       {"18 short", 18, 519, 516, 0,
        "Bad length (519 != 520) for KEL_DATASTORE_RELEASED_MSG message"},
       {"18 long", 18, 521, 516, 0,
        "Bad length (521 != 520) for KEL_DATASTORE_RELEASED_MSG message"},
       {"18 path", 18, 520, 516, 513, "[ClusterManagerImpl::ProcessReleasedDatastoreMsg] Bad path"},
       {"19 short", 19, 520, 520, 0,
        "Bad length (520 != 524) for KEL_SM_ACQUIRE_DATASTORE_MSG message"},
       {"19 path", 19, 524, 520, 0x80000000, "ProcessAcquireDatastoreMsg: Bad path"},
       {"23 empty", 23, 0, 0, 0, "Bad length (0 != 520) for KEL_SM_LOST_LOCK_MSG message"},
       {"23 path", 23, 520, 516, 513, "ProcessLostLockMsg: Bad path"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Bytes bytes(c.length + 4, 0);
      if (c.pathLength != 0) {
         Put(bytes, c.pathLengthAt, c.pathLength, 4);
      }
      KelTest::DefaultLogCapture log;
      LockMessageCheck check = LockMessageCheck::kAccepted;
      DatastoreReleasedBody released{9, "kept"};
      AcquireDatastoreBody acquire{9, false, false, "kept"};
      LostLockBody lost{9, "kept"};
      if (c.type == 18) {
         check = DecodeDatastoreReleased(bytes.data(), c.length, released);
      } else if (c.type == 19) {
         check = DecodeAcquireDatastore(bytes.data(), c.length, acquire);
      } else {
         check = DecodeLostLock(bytes.data(), c.length, lost);
      }
      EXPECT_EQ(check, LockMessageCheck::kDropped);
      EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
      EXPECT_EQ(released.path + acquire.path + lost.path, "keptkeptkept") << "untouched";
   }
}

TEST(DatastoreLockMessages, RepliesRefused) {
   struct Case {
      const char* name;
      size_t length;
      uint32_t pathLength;
      uint32_t slotCount;
      uint32_t entryPathLength;
      LockMessageCheck want;
      const char* logged;
   };
   // A reply too short for its fixed part is dropped, while the other faults here cost the
   // connection. The slot limit is the largest count whose size fits a signed 32-bit number: 536 +
   // 3807594 * 564 = 2147483552, and one slot more would pass 2147483647.
   const Case cases[] = {
       {"shorter than its fixed part", 535, 0, 0, 0, LockMessageCheck::kDropped,
        "Bad length (535 != 536) for KEL_SM_ACQUIRE_DATASTORE_REPLY message"},
       {"path", 536, 513, 0, 0, LockMessageCheck::kCloseConnection,
        "ProcessAcquireDatastoreReply: Bad hostId, path length or protectedListLength"},
       {"slot count past the limit", 536, 0, 3807595, 0, LockMessageCheck::kCloseConnection,
        "ProcessAcquireDatastoreReply: Bad hostId, path length or protectedListLength"},
       {"slot count at the limit, body short", 536, 0, 3807594, 0,
        LockMessageCheck::kCloseConnection,
        "[ClusterManagerImpl::ProcessAcquireDatastoreReply] Size mismatch 536 != 2147483552"},
       {"one slot missing", 536 + 564, 0, 2, 0, LockMessageCheck::kCloseConnection,
        "[ClusterManagerImpl::ProcessAcquireDatastoreReply] Size mismatch 1100 != 1664"},
       {"a slot too many", 536 + 2 * 564, 0, 1, 0, LockMessageCheck::kCloseConnection,
        "[ClusterManagerImpl::ProcessAcquireDatastoreReply] Size mismatch 1664 != 1100"},
       {"slot path", 536 + 2 * 564, 0, 2, 513, LockMessageCheck::kCloseConnection,
        "[ClusterManagerImpl::ProcessAcquireDatastoreReply] Bad protectedList entry 1"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // At least 536 bytes, so that the two Puts below stay inside the buffer when the length
      // passed is 535.
      Bytes bytes(std::max<size_t>(c.length, 536), 0);
      Put(bytes, 528, c.pathLength, 4);
      Put(bytes, 532, c.slotCount, 4);
      if (c.entryPathLength != 0) {
         // Goes into the second slot, which the log counts as entry 1, so a row that sets it needs
         // room for two slots.
         Put(bytes, 536 + 564 + 48, c.entryPathLength, 4);
      }
      KelTest::DefaultLogCapture log;
      AcquireDatastoreReplyBody reply;
      reply.path = "kept";
      EXPECT_EQ(DecodeAcquireDatastoreReply(bytes.data(), c.length, reply), c.want);
      EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
      // In the slot row the fault comes to light after the fixed part and the first slot have
      // proved good, so the output must not be touched until the whole body is checked.
      EXPECT_EQ(reply.path, "kept");
   }
}

} // namespace
