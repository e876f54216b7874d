// The layer's process-wide operations: the listener table, the waiting connect, the acceptor
// through a failed accept, and the state dump.
#include "qor/csi/kel/msgLib/MsgLib.h"

#include "pelion/core/Exception.h"
#include "pelion/core/StringWriter.h"
#include "qor/common/test/StringConfig.h"
#include "qor/csi/kel/msgLib/test/MsgTestSupport.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/LoopbackPort.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <optional>
#include <string>

namespace {

using MsgTest::RawClient;
using Pelion::Ref;

TEST(MsgLib, RegistersListenersOfTypesBelow100) {
   const struct {
      uint32_t type;
      const char* logLine; // null: registered
   } cases[] = {
       {0, nullptr},
       {99, nullptr},
       {100, "RegisterMsgTypeListener: Msg type too large (100 >= 100)"},
       {0xffffffffu, "RegisterMsgTypeListener: Msg type too large (4294967295 >= 100)"},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.type);
      KelTest::DefaultLogCapture log;
      const MsgLib::MsgTypeListener listener = [](MsgConnection*, MsgLib::Msg*) {};
      if (c.logLine == nullptr) {
         EXPECT_NO_THROW(MsgLib::RegisterMsgTypeListener(c.type, listener));
         EXPECT_EQ(log.Count("RegisterMsgTypeListener"), 0);
         continue;
      }
      try {
         MsgLib::RegisterMsgTypeListener(c.type, listener);
         ADD_FAILURE() << "registered";
      } catch (const Pelion::InvalidArgumentException& e) {
         EXPECT_STREQ(e.what(), "Invalid argument");
      }
      EXPECT_EQ(log.Count(c.logLine), 1) << log.Text();
   }
}

// A listener whose queue is full drops further connection requests: connects to it stay
// unanswered.
struct SilentListener {
   MsgTest::RawServer server{0};
   RawClient filler;
   SilentListener() { EXPECT_TRUE(filler.Connect(server.port)); }
};

// Connect hands back the connection as soon as it is made, throws at once when the connect
// is refused, and throws after the time-out when nothing answers.
TEST(MsgLib, ConnectWaitsAtMostTheTimeOut) {
   MsgTest::RunWithMsgLib(false, [] {
      MsgTest::RawServer listening;
      SilentListener silent;
      const uint32_t unused = uint32_t(KelTest::FreeLoopbackPort());
      const struct {
         const char* name;
         uint32_t port;
         uint32_t timeoutMs;
         bool connects;
         std::chrono::milliseconds atLeast;
         std::chrono::milliseconds below;
      } cases[] = {
          {"listening", listening.port, 10000, true, {}, std::chrono::milliseconds(5000)},
          {"listening, no time-out", listening.port, 0, true, {}, std::chrono::milliseconds(5000)},
          {"refused", unused, 10000, false, {}, std::chrono::milliseconds(5000)},
          {"never answers", silent.server.port, 300, false, std::chrono::milliseconds(300),
           std::chrono::milliseconds(5000)},
      };
      for (const auto& c : cases) {
         SCOPED_TRACE(c.name);
         KelTest::DefaultLogCapture log;
         const auto start = std::chrono::steady_clock::now();
         Ref<MsgConnection> connection;
         std::optional<std::string> failure;
         try {
            MsgLib::Connect(
                "peer", "", "127.0.0.1", int32_t(c.port), c.timeoutMs, [](MsgConnection*) {},
                connection);
         } catch (const Pelion::TimeoutException& e) {
            failure = e.what();
         }
         const auto elapsed = std::chrono::steady_clock::now() - start;
         EXPECT_GE(elapsed, c.atLeast);
         EXPECT_LT(elapsed, c.below);
         if (c.connects) {
            EXPECT_FALSE(failure);
            ASSERT_TRUE(connection);
            EXPECT_FALSE(connection->IsClosed());
            connection->Close();
         } else {
            EXPECT_EQ(failure.value_or("(connected)"), "Operation timed out");
            EXPECT_FALSE(connection);
            EXPECT_EQ(log.Count("[MsgLib::Connect] AsyncConnect failed"), 1);
         }
      }
   });
}

// The sanitizers check memory through a pipe of their own: with no descriptor left they
// report every call they check.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// With no descriptor left the accept fails; once descriptors are back, the waiting client and
// the ones after it are accepted.
TEST(MsgLib, AcceptorGoesOnAfterAFailedAccept) {
   if (kSanitized) {
      GTEST_SKIP() << "the sanitizers need descriptors while none are left";
   }
   MsgTest::RunWithMsgLib(false, [] {
      KelTest::DefaultLogCapture log;
      MsgTest::TestAcceptor server;
      RawClient first;
      rlimit saved{};
      ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
      // New descriptors take the lowest free number: a limit at it leaves none.
      const int lowestFree = dup(0);
      ASSERT_GE(lowestFree, 0);
      close(lowestFree);
      rlimit exhausted = saved;
      exhausted.rlim_cur = rlim_t(lowestFree);
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &exhausted), 0);
      const bool connected = first.Connect(server.port);
      const bool failed = log.WaitFor("[AcceptorImpl::AcceptComplete] Failed to accept connection");
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
      ASSERT_TRUE(connected);
      ASSERT_TRUE(failed) << log.Text();
      EXPECT_TRUE(server.accepted->Take());
      RawClient second(server.port);
      EXPECT_TRUE(server.accepted->Take());
   });
}

TEST(MsgLib, DumpShowsTheSwitchAndTheHandshakeQueue) {
   QorTest::StringConfig config("");
   const struct {
      bool useSSL;
      std::string indent;
      std::string dump;
   } cases[] = {
       {false, "", "MsgLib:\n   useSSL=false"},
       {true, "  ",
        "  MsgLib:\n     useSSL=true     _numThreads = 0\n     _started       = false\n"
        "     _postHook      = empty functor\n     _items.size()  = 0\n"},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.useSSL);
      MsgLib::Init(c.useSSL);
      Ref<Pelion::StringWriter> writer = Pelion::NewStringWriter();
      MsgLib::Dump(*writer, c.indent);
      EXPECT_EQ(writer->GetString(), c.dump);
   }
}

} // namespace
