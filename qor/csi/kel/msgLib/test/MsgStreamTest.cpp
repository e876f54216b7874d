// Frame assembly on bytes alone: what each read delivers, and which frames are refused.
#include "qor/csi/kel/msgLib/MsgStream.h"

#include "pelion/core/Exception.h"
#include "qor/csi/kel/msgLib/MsgLibState.h"
#include "qor/csi/kel/msgLib/test/MsgTestSupport.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using MsgTest::Frame;
using MsgTest::Header;

// "<type>:<body>", the body as its size and hash when long.
std::string Describe(uint32_t type, const std::string& body) {
   // Bodies of up to 32 bytes are shown as they are. A longer one becomes something like "25000
   // bytes #<hash>", which keeps a failed comparison readable yet still tells equal sizes with
   // different content apart.
   return std::to_string(type) + ":" +
          (body.size() <= 32 ? body
                             : std::to_string(body.size()) + " bytes #" +
                                   std::to_string(std::hash<std::string>{}(body)));
}

// Steps of 7 run through all 26 letters before repeating, and i / 251 shifts the sequence by one
// more letter every 251 bytes. Index 250 gives 'i' (1750 % 26 = 8), index 251 gives 'q' (1758 % 26
// = 16) where the plain sequence would give 'p'. The text therefore does not simply repeat every
// 26 bytes, and misplaced pieces show in the hash.
std::string Pattern(size_t size) {
   std::string body(size, '\0');
   for (size_t i = 0; i < size; ++i) {
      body[i] = char('a' + (i * 7 + i / 251) % 26);
   }
   return body;
}

// Feeds `bytes` as one read, or as consecutive reads where they do not fit the room left;
// the messages delivered meanwhile, joined by ",". `refused` is set when the stream threw
// NotSupportedException.
std::string FeedRead(MsgStream& stream, const std::string& bytes, bool& refused) {
   std::string delivered;
   auto deliver = [&](MsgLib::Msg* msg) {
      // Every description holds at least "<type>:", so `delivered` is empty only before the first
      // message, even when bodies are empty.
      delivered += (delivered.empty() ? "" : ",") +
                   Describe(msg->GetType(), std::string(msg->GetBody(), msg->GetBodyLength()));
      return true;
   };
   size_t fed = 0;
   // A refusal ends the feeding, and a call with `refused` already set feeds nothing. A caller
   // must pass false to begin with.
   while (fed < bytes.size() && !refused) {
      // The room is asked for again on each pass, since it depends on what the stream still holds.
      // Copying more than that would write past its buffer.
      const size_t part = std::min(bytes.size() - fed, size_t(stream.ReadSpace()));
      bytes.copy(stream.ReadPosition(), part, fed);
      try {
         // Only NotSupportedException is turned into `refused`; others leave the function, which
         // the budget test below relies on for FullException. Messages delivered before the throw
         // stay in `delivered`.
         EXPECT_EQ(stream.ReadComplete(int32_t(part), deliver), MsgStream::Next::kRead);
      } catch (const Pelion::NotSupportedException&) {
         refused = true;
      }
      fed += part;
   }
   return delivered;
}

TEST(MsgStream, DeliversFramesWhateverTheReadBoundaries) {
   // 13 bytes: 8 of header and 5 of body. The split case cuts after 3 bytes, inside the length
   // field, and after 10, two bytes into the body, so the last read brings "llo".
   const std::string hello = Frame(3, "hello");
   // Five bytes of the next header bring the first read to 10,000 bytes. The second read then
   // starts with the 3 header bytes still due.
   const std::string nearlyFull = Frame(1, std::string(9987, 'n')); // 9,995 bytes
   // With its 8-byte header the frame is exactly 2,000,000 bytes long, the largest length
   // accepted; the case with 2,000,001 is one past it.
   const std::string big = Pattern(2000000 - 8);
   const std::string twoBuffers = Pattern(25000);
   const struct Case {
      const char* name;
      std::vector<std::string> reads;
      // What each read delivers.
      std::vector<std::string> delivered;
      bool refused;
      // Null means the log is not checked; otherwise the line must appear exactly once.
      const char* logLine;
   } cases[] = {
       {"two frames in one read",
        {Frame(1, "aa") + Frame(2, "bbb")},
        {"1:aa,2:bbb"},
        false,
        nullptr},
       {"header and body split over three reads",
        {hello.substr(0, 3), hello.substr(3, 7), hello.substr(10)},
        {"", "", "3:hello"},
        false,
        "ReadCompleteAsync: bytesAvailable 3 < sizeof(MsgLib::MsgHdr)"},
       {"empty body", {Header(8, 4), Frame(5, "x")}, {"4:", "5:x"}, false, nullptr},
       {"header cut at the buffer's end",
        {nearlyFull + hello.substr(0, 5), hello.substr(5)},
        {Describe(1, std::string(9987, 'n')), "3:hello"},
        false,
        nullptr},
       {"body larger than the buffer",
        {Frame(6, twoBuffers) + Frame(7, "after")},
        {Describe(6, twoBuffers) + ",7:after"},
        false,
        nullptr},
       {"largest frame", {Frame(9, big)}, {Describe(9, big)}, false, nullptr},
       {"total length 7",
        {Frame(1, "ok") + Header(7, 1) + Frame(2, "never")},
        {"1:ok"},
        true,
        "MsgStream::ReadComplete: message of length 7 > 2000000"},
       {"total length 0", {Header(0, 1)}, {""}, true, "message of length 0 > 2000000"},
       {"total length 2,000,001",
        {Header(2000001, 1) + "body"},
        {""},
        true,
        "MsgStream::ReadComplete: message of length 2000001 > 2000000"},
       {"total length beyond 31 bits",
        {Header(0xffffffffu, 1)},
        {""},
        true,
        "message of length 4294967295 > 2000000"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      KelTest::DefaultLogCapture log;
      // A new stream for each case, so that a half-read frame or a refusal cannot carry over into
      // the next.
      MsgStream stream;
      bool refused = false;
      std::vector<std::string> delivered;
      for (const std::string& read : c.reads) {
         delivered.push_back(FeedRead(stream, read, refused));
      }
      EXPECT_EQ(delivered, c.delivered);
      EXPECT_EQ(refused, c.refused);
      if (c.logLine != nullptr) {
         EXPECT_EQ(log.Count(c.logLine), 1) << log.Text();
      }
   }
}

TEST(MsgStream, StopsWhenTheDeliveryEndsReading) {
   MsgStream stream;
   const std::string bytes = Frame(1, "a") + Frame(2, "b");
   // Both frames go in as one read, so the second is already in the buffer when the callback turns
   // down further reading.
   bytes.copy(stream.ReadPosition(), bytes.size());
   std::vector<uint32_t> types;
   EXPECT_EQ(stream.ReadComplete(int32_t(bytes.size()),
                                 [&](MsgLib::Msg* msg) {
                                    types.push_back(msg->GetType());
                                    // False after the first message must keep the second from
                                    // being delivered, so `types` holds 1 alone.
                                    return false;
                                 }),
             MsgStream::Next::kStop);
   EXPECT_EQ(types, std::vector<uint32_t>{1});
}

TEST(MsgStream, RefusesReadCountsOutsideTheRoomLeft) {
   MsgStream stream;
   // Nothing is copied in first: the count alone must be refused, whether zero, negative or one
   // more than the whole buffer could take.
   for (int32_t bytes : {0, -1, MsgStream::kBufferSize + 1}) {
      EXPECT_THROW(stream.ReadComplete(bytes, [](MsgLib::Msg*) { return true; }),
                   Pelion::InvalidArgumentException)
          << bytes;
   }
}

// A frame that stops half-way holds about what came of it, not what its header claims, and
// gives it back when dropped; small frames are not charged; a frame that would take the frames in
// flight beyond their budget is refused.
TEST(MsgStream, AFrameInFlightHoldsWhatCameWithinTheBudget) {
   // The count covers all streams, so the checks compare with this starting value rather than with
   // zero.
   const uint64_t before = MsgLib::FrameBytesInFlight();
   // The header claims the largest length allowed, but only 100,008 bytes follow it in, header
   // included.
   const std::string start = Header(MsgLib::kMaxMsgLength, 5) + Pattern(100000);
   {
      MsgStream stream;
      bool refused = false;
      EXPECT_EQ(stream.StartedFrame(), 0u);
      EXPECT_EQ(FeedRead(stream, Frame(4, "whole") + Header(20, 4).substr(0, 3), refused),
                "4:whole");
      // StartedFrame gives the number of the frame in progress, counted from 1 over the stream's
      // life, and 0 between frames. "whole" was the first, so three bytes of the next header make
      // it 2.
      EXPECT_EQ(stream.StartedFrame(), 2u) << "a header begun is a frame begun";
      // The other 5 header bytes and 12 body bytes complete the 20 bytes announced.
      EXPECT_EQ(FeedRead(stream, Header(20, 4).substr(3) + std::string(12, 'x'), refused),
                "4:" + std::string(12, 'x'));
      EXPECT_EQ(stream.StartedFrame(), 0u);
      EXPECT_EQ(MsgLib::FrameBytesInFlight(), before);

      EXPECT_EQ(FeedRead(stream, start, refused), "");
      EXPECT_FALSE(refused);
      EXPECT_EQ(stream.StartedFrame(), 3u);
      const uint64_t held = MsgLib::FrameBytesInFlight() - before;
      // Up to one buffer's worth may go uncounted. The upper bound, 200,016 bytes, leaves room for
      // spare capacity but not for memory set aside by the claimed length.
      EXPECT_GE(held, start.size() - MsgStream::kBufferSize);
      EXPECT_LE(held, 2 * start.size());
      // The bytes must come back here, while the stream itself still lives.
      stream.Drop();
      EXPECT_EQ(MsgLib::FrameBytesInFlight(), before);
   }

   MsgLib::ConnectionLimits limits;
   // The budget applies to the total, so what was already in flight is added. The 100,008 bytes of
   // `start` do not fit into the 50,000 left.
   limits.maxFrameBytesInFlight = before + 50000;
   const MsgLib::ConnectionLimits previous = MsgLib::SetConnectionLimits(limits);
   {
      MsgStream stream;
      bool refused = false;
      EXPECT_THROW(FeedRead(stream, start, refused), Pelion::FullException);
      // The refused growth must not have been charged either.
      EXPECT_LE(MsgLib::FrameBytesInFlight(), before + 50000);
   }
   EXPECT_EQ(MsgLib::FrameBytesInFlight(), before) << "the stream's end gives its bytes back";
   // The limits outlive this test's streams, so the earlier ones are put back for whatever runs
   // next in the process.
   MsgLib::SetConnectionLimits(previous);
}

TEST(Msg, LaysOutTheHeaderLittleEndian) {
   Pelion::Ref<MsgLib::Msg> msg = MsgTest::MakeMsg(26, "body");
   EXPECT_EQ(std::string(msg->GetFrame(), msg->GetLength()), Frame(26, "body"));
   EXPECT_EQ(msg->GetBodyLength(), 4u);
   // Adding the 8-byte header to 0xfffffff8 gives 2^32, which wraps to 0 in 32 bits. The
   // constructor must refuse the size rather than make a tiny message.
   EXPECT_THROW(Pelion::Ref<MsgLib::Msg>(new MsgLib::Msg(0xfffffff8u, 1)),
                Pelion::InvalidArgumentException);
   const std::string frame = Frame(26, "body");
   Pelion::Ref<MsgLib::Msg> received(
       new MsgLib::Msg(std::vector<char>(frame.begin(), frame.end())));
   EXPECT_EQ(MsgTest::Describe(received.Get()), "26:body");
   // The header says 12 bytes. The three bad frames have 7, too few for a header, then 13 and 11,
   // one more and one fewer than announced.
   for (const std::string& bad : {frame.substr(0, 7), frame + "x", frame.substr(0, 11)}) {
      EXPECT_THROW(
          Pelion::Ref<MsgLib::Msg>(new MsgLib::Msg(std::vector<char>(bad.begin(), bad.end()))),
          Pelion::InvalidArgumentException)
          << bad.size();
   }
}

} // namespace
