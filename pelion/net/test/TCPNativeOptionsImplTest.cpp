// The keep-alive options: the microsecond conversion, the errno mapping, the options on
// loopback connections as the kernel reports them, and applying a settings record.
#include <gtest/gtest.h>

#include "pelion/core/Exception.h"
#include "pelion/core/LogLevel.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/TcpKeepAliveSettings.h"
#include "pelion/net/ApplyKeepAlive.h"
#include "pelion/net/TCPClientSocketAsio.h"
#include "pelion/net/TCPNativeOptions.h"
#include "pelion/net/TCPNativeOptionsImpl.h"
#include "pelion/net/test/SocketTestSupport.h"
#include "pelion/system/IoLogger.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace Pelion;
using namespace Pelion::System;
using namespace Pelion::System::Testing;

// A row with a null refusal expects the value in seconds. Any other row expects an
// InvalidArgumentException with exactly that text, and its seconds field is not looked at.
struct SecondsCase {
   int64_t us;
   int32_t seconds;
   const char* refusal;
};
// The rows sit on both sides of each boundary. A part of a second counts as a whole one, so 1 us
// gives 1 s and 1000001 us gives 2 s, while 0 stays 0. 2147483647000000 us is exactly the largest
// int32_t in seconds; one microsecond more would round up to 2147483648, which no longer fits, so
// it is refused instead of wrapping.
const SecondsCase kSecondsCases[] = {
    {0, 0, nullptr},
    {1, 1, nullptr},
    {999999, 1, nullptr},
    {1000000, 1, nullptr},
    {1000001, 2, nullptr},
    {1500000, 2, nullptr},
    {2147483647000000, 2147483647, nullptr},
    {2147483647000001, 0, "Invalid argument : Value too big"},
    {std::numeric_limits<int64_t>::max(), 0, "Invalid argument : Value too big"},
    {-1, 0, "Invalid argument : Negative values are not accepted"},
    {std::numeric_limits<int64_t>::min(), 0, "Invalid argument : Negative values are not accepted"},
};

TEST(KeepAliveSeconds, RoundsUpToWholeSecondsOrRefuses) {
   for (const SecondsCase& c : kSecondsCases) {
      SCOPED_TRACE(c.us);
      if (c.refusal == nullptr) {
         EXPECT_EQ(KeepAliveSeconds(c.us), c.seconds);
         continue;
      }
      try {
         KeepAliveSeconds(c.us);
         // Reached only when nothing was thrown. It does not end the test, so the remaining rows
         // still run.
         ADD_FAILURE() << "accepted";
      } catch (const InvalidArgumentException& e) {
         EXPECT_STREQ(e.what(), c.refusal);
      }
   }
}

TEST(ThrowSocketOptionError, MapsErrnoToTheLibrarysExceptions) {
   // Turns the exception into text so that one comparison checks both its type and its content. A
   // normal return gives "nothing", and an exception of another type leaves the lambda and fails
   // the test.
   auto thrown = [](int error) -> std::string {
      try {
         ThrowSocketOptionError(error);
      } catch (const InvalidArgumentException& e) {
         return std::string("InvalidArgument:") + e.what();
      } catch (const NotSupportedException& e) {
         return std::string("NotSupported:") + e.what();
      } catch (const SystemException& e) {
         return "System:" + std::to_string(e.GetErrorNumber());
      }
      return "nothing";
   };
   EXPECT_EQ(thrown(ENOTSOCK), "InvalidArgument:Invalid argument");
   EXPECT_EQ(thrown(EBADF), "InvalidArgument:Invalid argument");
   EXPECT_EQ(thrown(ENOPROTOOPT), "NotSupported:Not Supported");
   // An errno without a mapping of its own keeps its number in a SystemException, so the caller
   // can still tell EINVAL from EPERM.
   EXPECT_EQ(thrown(EINVAL), "System:" + std::to_string(EINVAL));
   EXPECT_EQ(thrown(EPERM), "System:" + std::to_string(EPERM));
}

class TCPNativeOptionsTest : public SocketTest {};

TEST_F(TCPNativeOptionsTest, OptionsReachTheKernelOnBothEnds) {
   TcpConnection connection(false);
   // The accepted end is held as a type that does not convert to TCPNativeOptions by itself, hence
   // the cross-cast. The assertion stops the test before the loop would use a null pointer.
   TCPNativeOptions* accepted = dynamic_cast<TCPNativeOptions*>(connection.accepted.Get());
   ASSERT_NE(accepted, nullptr);
   // The static_cast gives both list elements the same type, which the deduction of the
   // initializer list needs.
   for (TCPNativeOptions* options :
        {accepted, static_cast<TCPNativeOptions*>(connection.client.Get())}) {
      // With the descriptor the test asks the kernel directly, so a setter and a getter that were
      // wrong in the same way could not hide each other.
      const int fd = DescriptorOf(dynamic_cast<Stream*>(options));
      options->EnableKeepAlive();
      EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
      EXPECT_TRUE(options->IsKeepAliveEnabled());
      // 1.5 s rounds up to 2 s in the kernel, and the getter returns what the kernel holds,
      // 2000000 us, not the 1500000 that was asked for.
      options->SetKeepAliveIdle(1500000);
      EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 2);
      EXPECT_EQ(options->GetKeepAliveIdle(), 2000000);
      // The smallest positive time becomes 1 s. Rounding down would pass 0, which the kernel
      // refuses for this option.
      options->SetKeepAliveInterval(1);
      EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 1);
      EXPECT_TRUE(options->TrySetKeepAliveInterval(7000000));
      EXPECT_EQ(options->GetKeepAliveInterval(), 7000000);
      options->SetKeepAliveCount(4);
      EXPECT_TRUE(options->TrySetKeepAliveCount(5));
      EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPCNT), 5);
      EXPECT_EQ(options->GetKeepAliveCount(), 5);
      options->DisableKeepAlive();
      EXPECT_FALSE(options->IsKeepAliveEnabled());

      int off = 0;
      // The raw setter takes level, name, pointer and size as setsockopt does, and reports success
      // as 0.
      EXPECT_EQ(options->SetNativeOption(IPPROTO_TCP, TCP_NODELAY, &off, sizeof off), 0);
      EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_NODELAY), 0);
   }
}

TEST_F(TCPNativeOptionsTest, KernelRefusalsAndBadTimes) {
   TcpConnection connection(false);
   TCPNativeOptions* options = connection.client.Get();
   // The kernel takes 1 to 127 probes; the count passes to it unchanged.
   EXPECT_FALSE(options->TrySetKeepAliveCount(0));
   // The same refusal that makes the Try form return false is thrown here. The kernel answers
   // EINVAL, which has no mapping of its own and so arrives as a SystemException.
   EXPECT_THROW(options->SetKeepAliveCount(0), SystemException);
   // A Try form returns false for what the socket refuses. A negative time is the caller's mistake
   // and throws from both forms.
   EXPECT_THROW(options->TrySetKeepAliveInterval(-1), InvalidArgumentException);
   EXPECT_THROW(options->SetKeepAliveIdle(-1), InvalidArgumentException);
   int value = 1;
   // The raw setter neither throws nor maps errno: an unknown option is just -1.
   EXPECT_EQ(options->SetNativeOption(IPPROTO_TCP, 0x7fff, &value, sizeof value), -1);
}

TEST_F(TCPNativeOptionsTest, ClosedOrUnconnectedStreamsReportAnInvalidSocket) {
   TcpConnection connection(false);
   connection.accepted->Close();
   Ref<TCPClientSocket> unconnected;
   GetSystemFactory()->CreateTCPClientSocket(unconnected);
   TCPNativeOptions* accepted = dynamic_cast<TCPNativeOptions*>(connection.accepted.Get());
   // Two ways to have no usable socket, one closed after use and one never connected, must look
   // the same to the caller.
   for (TCPNativeOptions* options : {accepted, static_cast<TCPNativeOptions*>(unconnected.Get())}) {
      EXPECT_FALSE(options->TrySetKeepAliveCount(3));
      EXPECT_FALSE(options->TrySetKeepAliveInterval(1000000));
      // InvalidArgumentException is also what EBADF and ENOTSOCK map to in ThrowSocketOptionError.
      EXPECT_THROW(options->SetKeepAliveCount(3), InvalidArgumentException);
      EXPECT_THROW(options->EnableKeepAlive(), InvalidArgumentException);
      // The getter throws as well, so a caller cannot mistake a made-up number for the kernel's
      // setting.
      EXPECT_THROW(options->GetKeepAliveIdle(), InvalidArgumentException);
      int value = 1;
      EXPECT_EQ(options->SetNativeOption(SOL_SOCKET, SO_KEEPALIVE, &value, sizeof value), -1);
   }
}

// Records the calls ApplyKeepAlive makes and fails the one named.
class ScriptedOptions : public TCPNativeOptions, public ObjectImpl {
public:
   // A prefix of the recorded call: "idle" matches "idle 30000000". Empty means that no call
   // fails.
   std::string failing;
   std::function<void()> failure;
   std::vector<std::string> calls;

   void EnableKeepAlive() override { Call("enable"); }
   void DisableKeepAlive() override { Call("disable"); }
   bool IsKeepAliveEnabled() override { return false; }
   void SetKeepAliveIdle(int64_t us) override { Call("idle " + std::to_string(us)); }
   void SetKeepAliveInterval(int64_t us) override { Call("interval " + std::to_string(us)); }
   // The Try forms and the getters record nothing, so the call lists compared below hold only
   // enable, disable and the throwing setters.
   bool TrySetKeepAliveInterval(int64_t) override { return false; }
   void SetKeepAliveCount(int32_t count) override { Call("count " + std::to_string(count)); }
   bool TrySetKeepAliveCount(int32_t) override { return false; }
   int64_t GetKeepAliveIdle() override { return 0; }
   int64_t GetKeepAliveInterval() override { return 0; }
   int32_t GetKeepAliveCount() override { return 0; }
   int32_t SetNativeOption(int32_t, int32_t, const void*, uint32_t) override { return 0; }
   std::string ToString() const override { return "<scripted>"; }

private:
   void Call(const std::string& name) {
      // Recorded before it may throw, so the failing call is itself part of the list.
      calls.push_back(name);
      // rfind from position 0 is a starts-with test. An empty prefix matches every name, so the
      // second condition is what keeps an unset failure from being called, which would throw
      // std::bad_function_call.
      if (name.rfind(failing, 0) == 0 && !failing.empty()) {
         failure();
      }
   }
};

TEST_F(TCPNativeOptionsTest, ApplyStopsAtTheFirstFailureAndLogsIt) {
   GetIoLogger()->level = Service::kLogWarning;
   const TcpKeepAliveSettings settings = Enabled(30000000, 5000000, 3);
   // The order matters as well as the content, since each case expects a leading part of this
   // list.
   const std::vector<std::string> all = {"enable", "idle 30000000", "interval 5000000", "count 3"};
   struct Case {
      const char* failing;
      std::function<void()> failure;
      // Includes the call that failed: when "interval" fails, enable, idle and interval were made
      // and count was not, which is 3.
      size_t callsMade;
      const char* logged;
   };
   const Case cases[] = {
       {"", nullptr, 4, nullptr},
       {"idle", [] { throw InvalidArgumentException("Negative values are not accepted"); }, 2,
        "[client] The TCP socket was closed or in an invalid state while applying Keep-Alive "
        "native options on object <scripted>. The exception was ("},
       {"interval", [] { throw NotSupportedException(); }, 3,
        "[client] TCP Keep-Alive configuration didn't apply: idleTime = 30000000 us, probeTime = "
        "5000000 us, probeCount = 3 us,the exception was ("},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.failing);
      Ref<ScriptedOptions> options = new ScriptedOptions();
      options->failing = c.failing;
      options->failure = c.failure;
      // The log keeps the lines of earlier cases, so each case is measured by the difference.
      const int before = log->Count("[client]");
      ApplyKeepAlive(options.Get(), settings, "client");
      EXPECT_EQ(options->calls, std::vector<std::string>(all.begin(), all.begin() + c.callsMade));
      EXPECT_EQ(log->Count("[client]"), before + (c.logged != nullptr ? 1 : 0));
      if (c.logged != nullptr) {
         EXPECT_EQ(log->Count(c.logged), 1);
      }
   }
   EXPECT_EQ(log->Count("(Not Supported)) for the object <scripted>"), 1);

   // At error level the invalid-socket warning stays out, the error does not.
   GetIoLogger()->level = Service::kLogError;
   // The first round throws InvalidArgumentException and leaves no line, the second throws
   // SystemException and leaves one. The label "server" keeps both apart from the "client" lines
   // logged above.
   for (bool invalidSocket : {true, false}) {
      Ref<ScriptedOptions> options = new ScriptedOptions();
      options->failing = "count";
      options->failure = invalidSocket
                             ? std::function<void()>([] { throw InvalidArgumentException(); })
                             : std::function<void()>([] { throw SystemException(EPERM); });
      ApplyKeepAlive(options.Get(), settings, "server");
   }
   EXPECT_EQ(log->Count("[server]"), 1);
   EXPECT_EQ(log->Count("[server] TCP Keep-Alive configuration didn't apply"), 1);
}

TEST_F(TCPNativeOptionsTest, ApplyDoesNothingWhenDisabledAndPassesForeignExceptions) {
   Ref<ScriptedOptions> options = new ScriptedOptions();
   // Default-made settings are disabled, and then not even DisableKeepAlive is called: the socket
   // stays as it was.
   ApplyKeepAlive(options.Get(), TcpKeepAliveSettings(), "client");
   EXPECT_TRUE(options->calls.empty());

   options->failing = "enable";
   // ApplyKeepAlive turns the library's own exceptions into log lines, but must let one like this
   // reach its caller.
   options->failure = [] { throw std::runtime_error("not ours"); };
   EXPECT_THROW(ApplyKeepAlive(options.Get(), Enabled(1, 1, 1), "client"), std::runtime_error);
}

TEST_F(TCPNativeOptionsTest, NegativeConfiguredTimeLeavesKeepAliveOnWithDefaultTiming) {
   GetIoLogger()->level = Service::kLogWarning;
   TcpConnection connection(false);
   TCPNativeOptions* options = connection.client.Get();
   // Read from the socket beforehand because the default is a setting of the system and differs
   // between machines.
   const int64_t defaultIdle = options->GetKeepAliveIdle();
   // Enabling comes first and succeeds. The idle time of -1 then throws and ends the sequence, so
   // the valid interval and count are not applied either.
   ApplyKeepAlive(options, Enabled(-1, 5000000, 3), "client");
   EXPECT_TRUE(options->IsKeepAliveEnabled());
   EXPECT_EQ(options->GetKeepAliveIdle(), defaultIdle);
   // A negative time and a closed socket both arrive as InvalidArgumentException, so they share
   // this warning text.
   EXPECT_EQ(log->Count("[client] The TCP socket was closed or in an invalid state"), 1);
}

} // namespace
