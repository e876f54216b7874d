// The TCP server socket on loopback: binding descriptions, "localhost" on loopback only, the
// two-callback accept, the server keep-alive settings, and a silent peer timing out on a
// manual clock.
#include <gtest/gtest.h>

#include "pelion/core/Clock.h"
#include "pelion/core/Exception.h"
#include "pelion/core/LogLevel.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/net/TCPBindingInfo.h"
#include "pelion/net/TCPClientSocket.h"
#include "pelion/net/TCPNativeOptions.h"
#include "pelion/net/TCPServerSocket.h"
#include "pelion/net/TimeoutTicker.h"
#include "pelion/net/test/SocketObjectTestSupport.h"
#include "pelion/net/test/SocketTestSupport.h"
#include "pelion/system/IoLogger.h"
#include "pelion/system/test/FakeSystemFactory.h"
#include "pelion/system/test/ManualClock.h"
#include "testsupport/LoopbackPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <thread>

namespace {

using namespace Pelion;
using namespace Pelion::System;
using namespace Pelion::System::Testing;
using namespace KelTest;

// errno of a plain blocking connect, 0 when it connected.
int ConnectError(in_addr address, int32_t port) {
   int fd = socket(AF_INET, SOCK_STREAM, 0);
   sockaddr_in target{};
   target.sin_family = AF_INET;
   target.sin_addr = address;
   target.sin_port = htons(static_cast<uint16_t>(port));
   int result = connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target);
   // errno is read before close, which may overwrite it.
   int error = result == 0 ? 0 : errno;
   close(fd);
   return error;
}

// A socket's keep-alive options as the kernel reports them: "on idle interval count", the
// times in seconds.
std::string KeepAliveForm(int descriptor) {
   // One string for the whole record lets a test compare all four values at once: 40000000 us,
   // 6000000 us and 4 probes, switched on, give "1 40 6 4".
   return std::to_string(IntOption(descriptor, SOL_SOCKET, SO_KEEPALIVE)) + " " +
          std::to_string(IntOption(descriptor, IPPROTO_TCP, TCP_KEEPIDLE)) + " " +
          std::to_string(IntOption(descriptor, IPPROTO_TCP, TCP_KEEPINTVL)) + " " +
          std::to_string(IntOption(descriptor, IPPROTO_TCP, TCP_KEEPCNT));
}

class TCPServerSocketAsioTest : public SocketTest {
protected:
   // The server comes back unbound, and a test must bind it before it accepts.
   Ref<TCPServerSocket> NewServer() {
      Ref<TCPServerSocket> server;
      GetSystemFactory()->CreateTCPServerSocket(server);
      return server;
   }
   Ref<TCPClientSocket> ConnectTo(int32_t port) {
      Ref<TCPClientSocket> client;
      GetSystemFactory()->CreateTCPClientSocket(client);
      // The kernel completes the handshake from the listen queue, so this blocking connect returns
      // even when no accept is pending yet.
      client->Connect("127.0.0.1", port);
      return client;
   }
};

TEST_F(TCPServerSocketAsioTest, BindingDescriptionAndBindFailures) {
   Ref<TCPServerSocket> server = NewServer();
   Ref<TCPBindingInfo> binding;
   server->GetBindingInfo(binding);
   // Before Bind there is no address to describe, and the out reference stays null rather than the
   // call throwing.
   EXPECT_FALSE(binding);
   // The same call succeeds after Bind, further down: the buffer size needs a listening socket to
   // act on.
   EXPECT_THROW(server->SetReceiveBufferSize(4096), InvalidStateException);

   const int32_t port = KelTest::FreeLoopbackPort();
   server->Bind("127.0.0.1", port);
   server->GetBindingInfo(binding);
   ASSERT_TRUE(binding);
   EXPECT_EQ(binding->GetAddress(), "127.0.0.1");
   EXPECT_EQ(binding->GetPort(), port);
   server->SetReceiveBufferSize(65536);
   int on = 1;
   EXPECT_EQ(server->SetNativeOption(SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on), 0);
   // Binding the same object again is a misuse of the object. A second server on the same port,
   // below, is a conflict over the address, and the two have different exception types.
   EXPECT_THROW(server->Bind("127.0.0.1", port), AlreadyInitializedException);

   Ref<TCPServerSocket> second = NewServer();
   try {
      second->Bind("127.0.0.1", port);
      ADD_FAILURE() << "bound twice";
   } catch (const ResourceInUseException& e) {
      // Only the start is compared, because the object's address after "p:0x" changes from run to
      // run.
      EXPECT_EQ(std::string(e.what()).rfind("Resource is already in use: <acceptor p:0x", 0), 0u)
          << e.what();
   }
   server->Close();
}

TEST_F(TCPServerSocketAsioTest, LocalhostInAnyCaseListensOnLoopbackOnly) {
   Ref<TCPServerSocket> server = NewServer();
   const int32_t port = KelTest::FreeLoopbackPort();
   server->Bind("LocalHost", port);
   Ref<TCPBindingInfo> binding;
   server->GetBindingInfo(binding);
   ASSERT_TRUE(binding);
   const std::string address = binding->GetAddress();
   // The name may resolve to either family first, so the one address reported can be IPv6 or IPv4
   // loopback.
   EXPECT_TRUE(address == "::1" || address.rfind("127.", 0) == 0) << address;

   in_addr loopback{};
   loopback.s_addr = htonl(INADDR_LOOPBACK);
   // IPv4 clients must get through even when the reported address is the IPv6 one.
   EXPECT_EQ(ConnectError(loopback, port), 0);
   // Every listening socket, not only the one reported, is on loopback.
   const std::string text = server->ToString();
   const std::regex tcpAddress("<TCP '([^']*)'");
   int listening = 0;
   for (auto match = std::sregex_iterator(text.begin(), text.end(), tcpAddress);
        match != std::sregex_iterator(); ++match, ++listening) {
      const std::string listened = (*match)[1];
      EXPECT_TRUE(listened == "::1" || listened.rfind("127.", 0) == 0) << text;
   }
   // Without this check the loop above would pass when the expression matched nothing.
   EXPECT_GT(listening, 0) << text;
   server->Close();
}

TEST_F(TCPServerSocketAsioTest, TwoCallbackAcceptCallsSocketThenStreamEvenOnFailure) {
   Ref<TCPServerSocket> server = NewServer();
   const int32_t port = KelTest::FreeLoopbackPort();
   server->Bind("127.0.0.1", port);

   CallRecorder accepted;
   server->AsyncAccept(accepted.Socket<ServerSocket>(), accepted.StreamOf());
   Ref<TCPClientSocket> client = ConnectTo(port);
   // One accept makes two calls, one for each callback, so the recorder waits for both.
   ASSERT_TRUE(accepted.WaitFor(2));
   std::vector<CallRecorder::Call> calls = accepted.Calls();
   ASSERT_EQ(calls.size(), 2u);
   EXPECT_EQ(calls[0].name, "socket");
   EXPECT_EQ(calls[1].name, "stream");
   EXPECT_FALSE(calls[0].error);
   EXPECT_FALSE(calls[1].error);
   // The accepted stream must offer the native options, or keep-alive could not be set on it.
   EXPECT_TRUE(dynamic_cast<TCPNativeOptions*>(calls[1].stream.Get()) != nullptr);

   CallRecorder cancelled;
   // This accept is still pending when the server closes. Both callbacks must run even so, in the
   // usual order, each with the cancellation error and without a stream; a caller waiting for the
   // second one would otherwise wait forever.
   server->AsyncAccept(cancelled.Socket<ServerSocket>(), cancelled.StreamOf());
   server->Close();
   ASSERT_TRUE(cancelled.WaitFor(2));
   calls = cancelled.Calls();
   ASSERT_EQ(calls.size(), 2u);
   EXPECT_EQ(calls[0].name, "socket");
   EXPECT_EQ(calls[1].name, "stream");
   for (const CallRecorder::Call& call : calls) {
      EXPECT_EQ(MessageOf(call), "Operation was canceled");
      EXPECT_FALSE(call.stream);
   }
   // The first accept has made its two calls, and closing the server must not make a third.
   EXPECT_FALSE(accepted.WaitFor(3, kMustNotHappen));
   client->Close();
   // The stream comes from the first recorder, because calls now holds the cancelled accept.
   accepted.Calls()[1].stream->Close();
}

TEST_F(TCPServerSocketAsioTest, ServerKeepAliveReachesEveryAcceptedConnection) {
   SetServerKeepAliveSettings(Enabled(40000000, 6000000, 4));
   Ref<TCPServerSocket> server = NewServer();
   const int32_t port = KelTest::FreeLoopbackPort();
   server->Bind("127.0.0.1", port);
   // Two rounds on one server show that the settings go to each connection and not just to the
   // first.
   for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(i);
      CallRecorder calls;
      server->AsyncAccept(calls.Accept<ServerSocket>());
      Ref<TCPClientSocket> client = ConnectTo(port);
      CallRecorder::Call call = calls.First();
      ASSERT_TRUE(call.stream);
      const int fd = DescriptorOf(call.stream.Get());
      EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
      EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 40);
      EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 6);
      EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPCNT), 4);
      // The client's blocking connect takes no settings, and its own are off.
      EXPECT_EQ(IntOption(DescriptorOf(client.Get()), SOL_SOCKET, SO_KEEPALIVE), 0);
      client->Close();
      call.stream->Close();
   }

   // Settings left disabled (no configuration node): the system defaults.
   SetServerKeepAliveSettings(TcpKeepAliveSettings());
   CallRecorder calls;
   server->AsyncAccept(calls.Accept<ServerSocket>());
   Ref<TCPClientSocket> client = ConnectTo(port);
   CallRecorder::Call call = calls.First();
   ASSERT_TRUE(call.stream);
   EXPECT_EQ(IntOption(DescriptorOf(call.stream.Get()), SOL_SOCKET, SO_KEEPALIVE), 0);
   client->Close();
   call.stream->Close();
   server->Close();
}

// The process may set the keep-alive records again while connections come: each accepted
// and each connected socket takes one whole record, the old or the new.
TEST_F(TCPServerSocketAsioTest, KeepAliveSettingsChangeWhileConnectionsComeIn) {
   // The records differ in all three values, so a mixture of old and new, such as "1 40 7 5", is
   // in neither kernel form.
   const TcpKeepAliveSettings records[] = {Enabled(40000000, 6000000, 4),
                                           Enabled(50000000, 7000000, 5)};
   const std::set<std::string> kernelForms = {"1 40 6 4", "1 50 7 5"};
   // Set before the thread starts, so that even the first connection finds a record and not the
   // disabled state.
   SetServerKeepAliveSettings(records[0]);
   SetClientKeepAliveSettings(records[0]);
   std::atomic<bool> done{false};
   std::thread changer([&] {
      // The limit on rounds makes the thread end even if the flag were never set.
      for (int round = 0; !done && round < 10000000; ++round) {
         SetServerKeepAliveSettings(records[round % 2]);
         SetClientKeepAliveSettings(records[round % 2]);
      }
   });
   Ref<TCPServerSocket> server = NewServer();
   const int32_t port = KelTest::FreeLoopbackPort();
   server->Bind("127.0.0.1", port);
   for (int i = 0; i < 40; ++i) {
      SCOPED_TRACE(i);
      CallRecorder accepted;
      CallRecorder connected;
      server->AsyncAccept(accepted.Accept<ServerSocket>());
      Ref<TCPClientSocket> client;
      GetSystemFactory()->CreateTCPClientSocket(client);
      // AsyncConnect applies the client settings. The blocking connect in ConnectTo does not, so
      // that helper would not do here.
      client->AsyncConnect("127.0.0.1", port, connected.Connect<TCPClientSocket>());
      CallRecorder::Call call = accepted.First();
      EXPECT_EQ(MessageOf(connected.First()), "");
      // A fatal assertion would return while the changer thread is still joinable, and destroying
      // a joinable std::thread ends the process. The break leads on to the join instead.
      if (!call.stream) {
         ADD_FAILURE() << "nothing accepted";
         break;
      }
      for (Stream* end : {call.stream.Get(), static_cast<Stream*>(client.Get())}) {
         const std::string form = KeepAliveForm(DescriptorOf(end));
         EXPECT_EQ(kernelForms.count(form), 1u) << form;
      }
      client->Close();
      call.stream->Close();
   }
   // Must come before the join, which would otherwise last until all rounds are done.
   done = true;
   changer.join();
   server->Close();
}

TEST_F(TCPServerSocketAsioTest, KeepAliveOnAFailedAcceptWarnsAndTheAcceptGoesOn) {
   GetIoLogger()->level = Service::kLogWarning;
   SetServerKeepAliveSettings(Enabled(40000000, 6000000, 4));
   Ref<TCPServerSocket> server = NewServer();
   server->Bind("127.0.0.1", KelTest::FreeLoopbackPort());
   CallRecorder calls;
   server->AsyncAccept(calls.Accept<ServerSocket>());
   // Closing ends the accept before any connection came, so the keep-alive step meets a socket
   // that was never opened.
   server->Close();
   // The callback gets the accept's own error and not the one from the keep-alive step, which goes
   // only to the log.
   EXPECT_EQ(MessageOf(calls.First()), "Operation was canceled");
   EXPECT_TRUE(log->WaitFor("[server] The TCP socket was closed or in an invalid state while "
                            "applying Keep-Alive native options on object "));
}

// The sockets come from a stand-in factory and the ticker's 5 seconds pass on a manual clock,
// so the time-out takes milliseconds of real time.
TEST_F(TCPServerSocketAsioTest, SilentClientTimesOutWithTheStreamsText) {
   struct CountingFactory : FakeSystemFactory {
      void CreateTCPServerSocket(Ref<TCPServerSocket>& out) override {
         // The count proves that the connection below gets its server socket from the installed
         // factory; the real work stays with the base class.
         ++servers;
         FakeSystemFactory::CreateTCPServerSocket(out);
      }
      int servers = 0;
   } factory;
   ManualClock clock;
   // The factory and the clock are declared before the guards that install them. Destruction runs
   // in reverse, so each guard ends while the object it refers to still exists.
   ScopedSystemFactory useFactory(factory);
   ScopedMonotonicClock useClock(clock);
   // The steady clock keeps measuring real time while the manual clock stands still.
   const auto start = std::chrono::steady_clock::now();
   {
      TcpConnection connection(true);
      EXPECT_EQ(factory.servers, 1);
      // A time-out of 1 is far below the ticker's step, so it ends at the first tick, and the log
      // names the 5000 ms of that tick.
      connection.accepted->SetReadTimeout(1, Service::kLogWarning, "silent client");
      char buffer[4];
      Outcome read;
      // The read must be pending before the clock moves, since the tick is what ends it.
      connection.accepted->AsyncRead(buffer, sizeof buffer, read.ReadCallback());
      // Nothing happens while the clock stands; the first tick closes the stream.
      EXPECT_FALSE(read.Wait(std::chrono::milliseconds(20)));
      clock.Advance(TimeoutTicker::kTickUs);
      ASSERT_TRUE(read.Wait(std::chrono::seconds(5)));
      EXPECT_TRUE(read.FailedWith<TimeoutException>()) << read.Message();
      EXPECT_EQ(read.Bytes(), 0);
      EXPECT_EQ(
          log->Count("silent client : Read timeout after approximately 5000ms. Closing stream "),
          1);
      // The time-out stays with the stream: a later write fails with the same exception type and
      // not with a general error about a closed stream.
      EXPECT_THROW(connection.accepted->Write("x", 1), TimeoutException);
   }
   // Two seconds is below the 5 seconds of one tick, so the test cannot pass by really waiting for
   // it.
   EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

} // namespace
