// Frames that stop half-way: the time a started frame has to be whole, the memory frames in
// flight may hold together, and genuine frames that pass both.
#include "qor/csi/kel/msgLib/MsgLib.h"
#include "qor/csi/kel/msgLib/MsgLibState.h"
#include "qor/csi/kel/msgLib/MsgStream.h"
#include "qor/csi/kel/msgLib/test/MsgTestSupport.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/Waits.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using MsgTest::ConnectFrom;
using MsgTest::Events;
using MsgTest::Frame;
using MsgTest::Header;
using MsgTest::RawClient;
using Pelion::Ref;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The address sanitizer's allocator keeps freed memory in a quarantine: under it only the
// layer's own count shows the memory given back.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAllocatorGivesBack = false;
#else
constexpr bool kAllocatorGivesBack = true;
#endif

// The held frames' time limit, which must be longer than sending all 20 takes: the sanitizers'
// builds run the stream several times slower, and there 2 s is sometimes not enough. A frame
// must have ended before its limit and three quarters more have passed.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr milliseconds kHeldFrameLimit(8000);
#else
constexpr milliseconds kHeldFrameLimit(2000);
#endif
constexpr milliseconds kHeldFrameSlack = kHeldFrameLimit * 3 / 4;

// This process's resident size in KiB once the allocator has given back what it can: what
// the layer still holds, not what the allocator keeps for later.
uint64_t ResidentKiB() {
   malloc_trim(0);
   std::ifstream status("/proc/self/status");
   std::string line;
   while (std::getline(status, line)) {
      if (line.rfind("VmRSS:", 0) == 0) {
         return std::stoull(line.substr(6));
      }
   }
   ADD_FAILURE() << "no VmRSS line";
   return 0;
}

// Sends what the other end takes; one that closes meanwhile is no error here.
void SendWhatGoes(const RawClient& client, const std::string& bytes) {
   size_t sent = 0;
   while (sent < bytes.size()) {
      const ssize_t got = send(client.fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (got <= 0) {
         return;
      }
      sent += size_t(got);
   }
}

std::string Describe(MsgLib::Msg* msg) {
   const std::string body(msg->GetBody(), msg->GetBodyLength());
   return std::to_string(msg->GetType()) + ":" + std::to_string(body.size()) + " bytes #" +
          std::to_string(std::hash<std::string>{}(body));
}

// 50 identified peers that each send all of a largest frame but its last byte: the 30 beyond
// the budget of 20 largest frames (from 127.0.0.3) are closed at once, though their first
// small message still passes; the 20 within it (from 127.0.0.2) end at the frame's time
// limit, and what they held is given back. A second round shows the memory coming back to
// where the first left it.
TEST(MsgFrameLimit, StalledFramesEndAtTheLimitAndGiveTheirMemoryBack) {
   MsgTest::RunWithMsgLib(false, [] {
      KelTest::DefaultLogCapture log;
      const milliseconds limit = kHeldFrameLimit;
      const uint64_t largest = MsgLib::kMaxMsgLength;
      // What one largest frame charges: all but its first read buffer's worth.
      const uint64_t charge = largest - MsgStream::kBufferSize;
      MsgLib::ConnectionLimits limits;
      limits.frameTimeoutUs = limit.count() * 1000;
      limits.maxFrameBytesInFlight = 20 * charge;
      MsgLib::SetConnectionLimits(limits);
      MsgTest::TestAcceptor server;
      auto received = std::make_shared<Events>();
      MsgLib::RegisterMsgTypeListener(
          40, [received](MsgConnection*, MsgLib::Msg* msg) { received->Add(Describe(msg)); });
      const std::string stalled =
          Header(MsgLib::kMaxMsgLength, 40) + std::string(largest - MsgLib::kMsgHdrSize - 1, 's');

      // The resident size while the frames are held.
      auto round = [&](size_t number) -> uint64_t {
         SCOPED_TRACE("round " + std::to_string(number));
         std::vector<std::unique_ptr<RawClient>> clients;
         std::vector<Clock::time_point> startedAt;
         for (size_t i = 0; i < 50; ++i) {
            const bool within = i < 20;
            clients.push_back(ConnectFrom(within ? "127.0.0.2" : "127.0.0.3", server.port));
            clients.back()->Send(Frame(40, "hi"));
            EXPECT_NE(received->WaitForNth((number - 1) * 50 + i), "(timeout)");
            startedAt.push_back(Clock::now());
            SendWhatGoes(*clients.back(), stalled);
            if (within) {
               EXPECT_TRUE(KelTest::WaitUntil(
                   [&] { return MsgLib::FrameBytesInFlight() == (i + 1) * charge; }));
            } else {
               EXPECT_TRUE(clients.back()->SeesEnd()) << "beyond the budget";
            }
         }
         const uint64_t held = ResidentKiB();
         EXPECT_EQ(MsgLib::FrameBytesInFlight(), limits.maxFrameBytesInFlight);
         const auto ends =
             MsgTest::WaitForEnds(clients, Clock::now() + limit + 2 * kHeldFrameSlack);
         for (size_t i = 0; i < 20; ++i) {
            SCOPED_TRACE(i);
            if (!ends[i]) {
               ADD_FAILURE() << "still open";
               continue;
            }
            EXPECT_GE(*ends[i] - startedAt[i], limit);
            EXPECT_LT(*ends[i] - startedAt[i], limit + kHeldFrameSlack);
         }
         EXPECT_TRUE(KelTest::WaitUntil([] { return MsgLib::FrameBytesInFlight() == 0; }));
         EXPECT_TRUE(server.events->WaitFor(50 * number));
         return held;
      };

      round(1);
      EXPECT_EQ(log.Count("[MsgConnectionImpl::FrameTimedOut] Closing connection from "
                          "127.0.0.2: frame not whole within " +
                          std::to_string(limit.count()) + " ms"),
                5)
          << log.Text();
      EXPECT_EQ(log.Count("[MsgConnectionImpl::ReadComplete] Closing connection from 127.0.0.3: "
                          "frames in flight hold too much"),
                5)
          << log.Text();
      EXPECT_EQ(log.Count("Closing connection from 127.0.0.2: frames in flight"), 0);
      const uint64_t start = ResidentKiB();
      const uint64_t held = round(2);
      const uint64_t after = ResidentKiB();
      // The 20 frames held 40 MB. Of what is resident after, a few MB are the allocator's own
      // (arenas of threads the pool added meanwhile), up to 8 MB in 20 runs.
      EXPECT_GT(held, start + 30 * 1024) << "the held frames are in the resident size";
      if (kAllocatorGivesBack) {
         EXPECT_LT(after, start + (held - start) / 3) << "held " << held << " KiB";
      }
      EXPECT_EQ(received->Size(), 100u) << "no stalled frame was delivered";
   });
}

// Frames that each come in pieces over most of the limit pass, one after another for longer
// than the limit: the limit is per frame, not per connection.
TEST(MsgFrameLimit, EachFrameHasItsOwnLimit) {
   MsgTest::RunWithMsgLib(false, [] {
      const milliseconds limit(1500);
      MsgLib::ConnectionLimits limits;
      limits.frameTimeoutUs = limit.count() * 1000;
      MsgLib::SetConnectionLimits(limits);
      MsgTest::TestAcceptor server;
      auto received = std::make_shared<Events>();
      MsgLib::RegisterMsgTypeListener(
          40, [received](MsgConnection*, MsgLib::Msg* msg) { received->Add(Describe(msg)); });
      RawClient client(server.port);
      const std::string frame = Frame(40, std::string(30000, 'p'));
      const Clock::time_point start = Clock::now();
      for (size_t n = 0; n < 3; ++n) {
         for (size_t piece = 0; piece < 6; ++piece) {
            client.Send(frame.substr(piece * 5000, piece == 5 ? std::string::npos : 5000));
            // A peer's pace, not a wait for the layer.
            std::this_thread::sleep_for(milliseconds(piece == 5 ? 0 : 120));
         }
         ASSERT_NE(received->WaitForNth(n), "(timeout)");
      }
      EXPECT_GT(Clock::now() - start, limit);
      EXPECT_EQ(server.events->Joined(), "") << "the connection did not end";
      EXPECT_EQ(MsgLib::FrameBytesInFlight(), 0u);
   });
}

// A genuine largest frame over TLS passes a budget of exactly one largest frame: a buffer that
// grows with its frame never takes more than the frame.
TEST(MsgFrameLimit, ALargestFramePassesABudgetOfOne) {
   MsgTest::RunWithMsgLib(true, [] {
      MsgLib::ConnectionLimits limits;
      limits.maxFrameBytesInFlight = MsgLib::kMaxMsgLength - MsgStream::kBufferSize;
      MsgLib::SetConnectionLimits(limits);
      MsgTest::TestAcceptor server;
      auto received = std::make_shared<Events>();
      MsgLib::RegisterMsgTypeListener(
          41, [received](MsgConnection*, MsgLib::Msg* msg) { received->Add(Describe(msg)); });
      Ref<MsgConnection> genuine;
      ASSERT_NO_THROW(MsgLib::Connect(
          "host-7", MsgTest::TestThumbprint(), "127.0.0.1", int32_t(server.port), 2000,
          [](MsgConnection*) {}, genuine));
      std::string body(MsgLib::kMaxMsgLength - MsgLib::kMsgHdrSize, '\0');
      for (size_t i = 0; i < body.size(); ++i) {
         body[i] = char(i * 31 + i / 977);
      }
      const Ref<MsgLib::Msg> msg = MsgTest::MakeMsg(41, body);
      genuine->AsyncWrite(msg);
      EXPECT_EQ(received->WaitForNth(0), Describe(msg.Get()));
      EXPECT_EQ(server.events->Joined(), "");
      EXPECT_EQ(MsgLib::FrameBytesInFlight(), 0u);
      genuine->Close();
   });
}

} // namespace
