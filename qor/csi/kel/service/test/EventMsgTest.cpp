// KELEventMsg bytes both ways, and the clock-skew correction of what a slave sends.
#include "qor/csi/kel/service/EventMsg.h"
#include "gen/tovan/event/Event.h"
#include "pelion/core/DateTime.h"
#include "pelion/core/Exception.h"
#include "pelion/system/test/ManualWallClock.h"
#include "qor/csi/kel/service/EventClockSkew.h"
#include "qor/csi/kel/service/test/EventTestSupport.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using EventTest::EventBody;
using Pelion::Ref;

// Pins the bytes of the event message, the lengths its parser accepts, and the rule by which the
// sender's clock corrects an event's creation time. Messages come from MakeEventMsg or from
// hand-made bodies and are read back with ParseEventMsg. The skew cases call CorrectClockSkew
// under a manual clock and compare the creation time and the log afterwards.
std::string Frame(const MsgLib::Msg& msg) {
   return std::string(msg.GetFrame(), msg.GetLength());
}

// Copies the body unchecked, so that a test can state a text length that disagrees with the text.
Ref<MsgLib::Msg> MsgWithBody(const std::string& body) {
   Ref<MsgLib::Msg> msg(new MsgLib::Msg(uint32_t(body.size()), Csi::kEventMsgType));
   body.copy(msg->GetBody(), body.size());
   return msg;
}

TEST(EventMsg, LaysOutHeaderLengthTimeAndText) {
   const Ref<MsgLib::Msg> msg = Csi::MakeEventMsg("<e/>", 0x0102030405060708);
   // All numbers are little-endian: total length 0x18 = 24 (8 header bytes, 12 fixed body bytes, 4
   // of text), type 0x11 = 17, text length 4, then the sender time, lowest byte first. The
   // explicit 24 is needed because a plain C string would end at the first zero byte.
   EXPECT_EQ(Frame(*msg), std::string("\x18\0\0\0\x11\0\0\0\x04\0\0\0"
                                      "\x08\x07\x06\x05\x04\x03\x02\x01<e/>",
                                      24));
   const Ref<MsgLib::Msg> noClock = Csi::MakeEventMsg("", Csi::kNoSenderTime);
   // A missing sender time travels as -1, eight 0xff bytes; with no text the total is 0x14 = 20.
   EXPECT_EQ(Frame(*noClock),
             std::string("\x14\0\0\0\x11\0\0\0\0\0\0\0", 12) + std::string(8, '\xff'));

   std::string xml;
   int64_t sender = 0;
   ASSERT_TRUE(Csi::ParseEventMsg(*msg, xml, sender));
   EXPECT_EQ(xml, "<e/>");
   EXPECT_EQ(sender, 0x0102030405060708);
   ASSERT_TRUE(Csi::ParseEventMsg(*noClock, xml, sender));
   EXPECT_EQ(xml, "");
   EXPECT_EQ(sender, -1);
}

TEST(EventMsg, RefusesBodiesWhoseLengthsDisagree) {
   // The body must be exactly 12 bytes plus the stated text length. For 0xffffffff that sum is
   // 4294967307; computed in 32 bits it would wrap to 11.
   const struct Case {
      const char* name;
      std::string body;
      const char* line; // null: the lengths agree
   } cases[] = {
       {"total 19", std::string(11, 'x'), "[EventManagerImpl] KELEventMsg too short: 11 < 12"},
       {"empty body", "", "[EventManagerImpl] KELEventMsg too short: 0 < 12"},
       {"total 20, no text", EventBody(0, 5, ""), nullptr},
       {"text short of n", EventBody(5, 5, "abc"),
        "[EventManagerImpl] KELEventMsg wrong length: 15 != 17"},
       {"text beyond n", EventBody(3, 5, "abcde"),
        "[EventManagerImpl] KELEventMsg wrong length: 17 != 15"},
       {"n at the top of 32 bits", EventBody(0xffffffff, 5, ""),
        "[EventManagerImpl] KELEventMsg wrong length: 12 != 4294967307"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      KelTest::DefaultLogCapture log;
      std::string xml = "kept";
      int64_t sender = 0;
      EXPECT_EQ(Csi::ParseEventMsg(*MsgWithBody(c.body), xml, sender), c.line == nullptr);
      if (c.line != nullptr) {
         EXPECT_TRUE(log.Contains(c.line)) << log.Text();
      } else {
         EXPECT_EQ(xml, "");
         EXPECT_EQ(sender, 5);
      }
   }
}

TEST(EventMsg, RefusesToBuildWhatNoReaderAccepts) {
   // The 20 is 8 header bytes plus 12 fixed body bytes, so this text fills a message exactly to
   // the limit and one more byte throws.
   const size_t largest = MsgLib::kMaxMsgLength - 20;
   EXPECT_EQ(Csi::MakeEventMsg(std::string(largest, 'x'), 0)->GetLength(), MsgLib::kMaxMsgLength);
   EXPECT_THROW(Csi::MakeEventMsg(std::string(largest + 1, 'x'), 0),
                Pelion::InvalidArgumentException);
}

constexpr int64_t kNow = 1700000000000000;     // the master's clock
constexpr int64_t kCreated = 1600000000123456; // the event's creation time on the slave
constexpr int64_t kThreshold = 15000000;
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(EventClockSkew, ShiftsOnlyBeyondTheThresholdAndNeverPastSixtyFourBits) {
   const char* const failed = "[EventManagerImpl] Failed to get utc time to calculate clock skew";
   // The skew is our clock minus the sender's and is added to the creation time only when its size
   // exceeds the threshold: a sender 15000001 behind moves the time forward by 15000001, while
   // 15000000 either way moves nothing. A sender time of -1 means no correction, and nothing is
   // logged even when our clock fails. A skew or sum that overflows, or a result before the epoch,
   // is logged and leaves the creation time as it was.
   const struct Case {
      const char* name;
      int64_t threshold;
      int64_t sender;
      bool clockFails;
      int64_t created; // expected afterwards
      bool logs;
   } cases[] = {
       {"skew at the threshold", kThreshold, kNow - kThreshold, false, kCreated, false},
       {"one past, slave behind", kThreshold, kNow - kThreshold - 1, false,
        kCreated + kThreshold + 1, false},
       {"one past, slave ahead", kThreshold, kNow + kThreshold + 1, false,
        kCreated - kThreshold - 1, false},
       {"minus the threshold", kThreshold, kNow + kThreshold, false, kCreated, false},
       {"sender without clock", kThreshold, -1, false, kCreated, false},
       {"sender without clock, ours failing", kThreshold, -1, true, kCreated, false},
       {"threshold 0, skew 1", 0, kNow - 1, false, kCreated + 1, false},
       {"threshold 0, no skew", 0, kNow, false, kCreated, false},
       {"our clock unreadable", kThreshold, kNow - kThreshold - 1, true, kCreated, true},
       {"sender at the minimum: skew overflows", kThreshold, kMin, false, kCreated, true},
       {"sender at the maximum: before the epoch", kThreshold, kMax, false, kCreated, true},
       {"shifted time overflows", kThreshold, kNow - (kMax - kCreated / 2), false, kCreated, true},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      KelTest::DefaultLogCapture log;
      Pelion::System::Testing::ManualWallClock clock(c.clockFails ? EventTest::kUnconvertibleUs
                                                                  : kNow);
      Ref<Tovan::Event::Event> event(new Tovan::Event::Event);
      event->SetCreatedTime(Pelion::System::DateTime(kCreated, false));
      Csi::CorrectClockSkew(*event, c.sender, c.threshold);
      EXPECT_EQ(event->GetCreatedTime().ToMicroseconds(), c.created);
      EXPECT_EQ(log.Contains(failed), c.logs) << log.Text();
   }
}

} // namespace
