// TCP socket and acceptor objects: binding before connect, connect outcomes, readiness
// waits, descriptions, shutdown on close and the listening-socket options.
#include <gtest/gtest.h>

#include "pelion/core/Exception.h"
#include "pelion/net/TCPAcceptorObjectAsio.h"
#include "pelion/net/TCPBindingInfo.h"
#include "pelion/net/TCPBindingInfoAsio.h"
#include "pelion/net/TCPSocketObjectAsio.h"
#include "pelion/net/test/SocketObjectTestSupport.h"
#include "pelion/net/test/StreamTestSupport.h"
#include "testsupport/LoopbackPort.h"
#include "testsupport/Waits.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <regex>
#include <string>
#include <thread>

namespace {

using namespace Pelion;
using namespace Pelion::System;
using namespace Pelion::System::Testing;

class TCPSocketObjectAsioTest : public StreamTest {
protected:
   // The protocol follows the remote endpoint. The default local endpoint counts as unset, which
   // leaves the choice of address and port to the kernel.
   Ref<TCPSocketObjectAsio> Client(const tcp::endpoint& remote,
                                   const tcp::endpoint& local = tcp::endpoint()) {
      return new TCPSocketObjectAsio(Io(), remote.protocol(), local, remote);
   }
};

tcp::endpoint LocalAddressOf(int descriptor) {
   // Large enough for an address of either family; getsockname then sets length to the size really
   // used.
   sockaddr_storage address{};
   socklen_t length = sizeof address;
   EXPECT_EQ(getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length), 0);
   tcp::endpoint endpoint;
   // Copies just the bytes the kernel wrote, 16 for IPv4 or 28 for IPv6. The family field is among
   // them, so the endpoint takes on the right protocol.
   memcpy(endpoint.data(), &address, length);
   return endpoint;
}

int IntOption(int descriptor, int level, int name) {
   // Starts at -1 so that a failed call does not read like an option that is off.
   int value = -1;
   socklen_t length = sizeof value;
   EXPECT_EQ(getsockopt(descriptor, level, name, &value, &length), 0);
   return value;
}

tcp::endpoint EndpointOf(const Ref<BindingInfo>& info) {
   auto* tcpInfo = dynamic_cast<TCPBindingInfoAsio*>(info.Get());
   EXPECT_NE(tcpInfo, nullptr);
   // A fatal assertion cannot be used in a function that returns a value, so a wrong type is
   // recorded as a failure and an empty endpoint is returned in place of a null dereference.
   return tcpInfo != nullptr ? tcpInfo->GetEndpoint() : tcp::endpoint();
}

TEST_F(TCPSocketObjectAsioTest, OpenBindsOnlyALocalEndpointThatIsSet) {
   Listener listener;
   const uint16_t port = KelTest::FreeLoopbackPort();
   struct Case {
      const char* name;
      tcp::endpoint local;
      bool bound;
   };
   const Case cases[] = {
       {"unset", tcp::endpoint(), false},
       {"any address, fixed port", tcp::endpoint(tcp::v4(), port), true},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Ref<TCPSocketObjectAsio> socket = Client(listener.Endpoint(), c.local);
      socket->Open();
      ASSERT_TRUE(socket->IsOpen());
      // Checked before the connect, because connecting gives every socket a local port and would
      // hide the difference. An unbound socket reports port 0.
      EXPECT_EQ(LocalAddressOf(socket->GetNativeHandle()).port(), c.bound ? port : 0);
      EXPECT_EQ(IntOption(socket->GetNativeHandle(), IPPROTO_TCP, TCP_NODELAY), 1);

      CodeOutcome connected;
      socket->AsyncConnect(connected.Completion());
      // An error_code converts to true when it holds an error, so EXPECT_FALSE means success here
      // and below.
      EXPECT_FALSE(connected.Wait());
      tcp::socket peer = listener.Accept();
      Ref<BindingInfo> local;
      Ref<BindingInfo> remote;
      const std::type_info* type = nullptr;
      socket->GetBindingInfo(type, local, remote);
      // The type reported is the TCPBindingInfo interface, while the objects themselves are of the
      // class that EndpointOf casts to.
      EXPECT_EQ(*type, typeid(TCPBindingInfo));
      // The local side must be the address in use, as the peer sees it. For the bound case that is
      // a concrete loopback address and no longer the wildcard it was given.
      EXPECT_EQ(EndpointOf(local), peer.remote_endpoint());
      EXPECT_EQ(EndpointOf(remote), listener.Endpoint());
      socket->Close();
   }
}

TEST_F(TCPSocketObjectAsioTest, ConnectOpensAClosedSocketAndReportsRefusal) {
   Listener listener;
   RefusingPort refusing;
   Ref<TCPSocketObjectAsio> accepted = Client(listener.Endpoint());
   CodeOutcome connected;
   // Open was not called: the connect has to open the socket itself.
   accepted->AsyncConnect(connected.Completion());
   EXPECT_FALSE(connected.Wait());
   EXPECT_TRUE(accepted->IsOpen());

   Ref<TCPSocketObjectAsio> refused = Client(refusing.Endpoint());
   CodeOutcome failed;
   refused->AsyncConnect(failed.Completion());
   // The refusal reaches the completion as an error code and is not thrown from AsyncConnect.
   EXPECT_EQ(failed.Wait(), boost::asio::error::connection_refused);
}

TEST_F(TCPSocketObjectAsioTest, ReadinessWaitsTransferNothing) {
   Listener listener;
   Ref<TCPSocketObjectAsio> socket = Client(listener.Endpoint());
   CodeOutcome connected;
   socket->AsyncConnect(connected.Completion());
   ASSERT_FALSE(connected.Wait());
   tcp::socket peer = listener.Accept();

   CodeOutcome writable;
   // A fresh connection has room in its send buffer, so this wait ends without any action from the
   // peer.
   socket->AsyncWaitWritable(writable.Completion());
   EXPECT_FALSE(writable.Wait());

   CodeOutcome readable;
   socket->AsyncWaitReadable(readable.Completion());
   boost::asio::write(peer, boost::asio::buffer("x", 1));
   EXPECT_FALSE(readable.Wait());
   char byte = 0;
   // The byte is still there after the wait has ended, which shows that waiting did not consume
   // it.
   EXPECT_EQ(socket->ReadSome(boost::asio::buffer(&byte, 1)), 1);
   EXPECT_EQ(byte, 'x');

   // Closing ends a pending wait: the shutdown before the close may already make the
   // socket readable, so either outcome is fine; it must come.
   CodeOutcome ended;
   socket->AsyncWaitReadable(ended.Completion());
   socket->Close();
   const boost::system::error_code outcome = ended.Wait();
   EXPECT_TRUE(!outcome || outcome == boost::asio::error::operation_aborted) << outcome.message();
}

// A completion may close its stream, and a close takes the start lock: the completion of a start
// that finds the socket closed must not run under that lock (it hung on its own lock, and
// against a close on another thread it was a lock-order inversion).
TEST_F(TCPSocketObjectAsioTest, AStartOnAClosedSocketEndsOutsideItsStartLock) {
   // Never opened, so each start below finds a closed socket. The endpoint only serves the
   // constructor, and nothing connects to port 1.
   Ref<TCPSocketObjectAsio> socket = Client(Loopback4(1));
   char byte = 0;
   // Each entry begins one kind of start and calls closeAndEnd from its completion, after checking
   // that the start was aborted.
   const std::function<void(std::function<void()>)> starts[] = {
       [&](std::function<void()> closeAndEnd) {
          socket->AsyncReadSome(boost::asio::buffer(&byte, 1),
                                [closeAndEnd](const boost::system::error_code& error, uint32_t) {
                                   EXPECT_EQ(error, boost::asio::error::operation_aborted);
                                   closeAndEnd();
                                });
       },
       [&](std::function<void()> closeAndEnd) {
          socket->AsyncWaitReadable([closeAndEnd](const boost::system::error_code& error) {
             EXPECT_EQ(error, boost::asio::error::operation_aborted);
             closeAndEnd();
          });
       },
   };
   for (const auto& start : starts) {
      // Shared with the thread, because on failure the test returns while the thread may still be
      // running and holding it.
      auto ended = std::make_shared<std::promise<void>>();
      std::future<void> endedFuture = ended->get_future();
      // The start runs on its own thread so that a deadlock shows as a wait that runs out and does
      // not hang the whole test program.
      std::thread starter([&start, socket, ended] {
         start([socket, ended] {
            // The close takes the start lock. If the completion ran while that lock was held, this
            // call would never return and the promise would stay unset.
            socket->Close();
            ended->set_value();
         });
      });
      if (endedFuture.wait_for(KelTest::kMustHappen) != std::future_status::ready) {
         // Joining a stuck thread would hang here too, and destroying it while joinable would end
         // the process, so it is let go before the test fails.
         starter.detach();
         FAIL() << "the completion of an aborted start never ended";
      }
      starter.join();
   }
}

TEST_F(TCPSocketObjectAsioTest, DescribedWhileAnotherThreadCloses) {
   Listener listener;
   Ref<TCPSocketObjectAsio> socket = Client(listener.Endpoint());
   CodeOutcome connected;
   socket->AsyncConnect(connected.Completion());
   ASSERT_FALSE(connected.Wait());
   tcp::socket peer = listener.Accept();
   // The socket is connected first, so the close that runs against the description has a live
   // connection to shut down.
   DescribeWhileClosing(*socket, "<io_obj p:0x");
}

TEST_F(TCPSocketObjectAsioTest, CloseShutsDownAndASecondCloseOnlyLogs) {
   TraceIo();
   Listener listener;
   Ref<TCPSocketObjectAsio> socket = Client(listener.Endpoint());
   CodeOutcome connected;
   socket->AsyncConnect(connected.Completion());
   ASSERT_FALSE(connected.Wait());
   tcp::socket peer = listener.Accept();

   socket->Close();
   EXPECT_FALSE(socket->IsOpen());
   EXPECT_EQ(log->Count("shutdown unsuccessful"), 0);
   char byte;
   boost::system::error_code end;
   peer.read_some(boost::asio::buffer(&byte, 1), end);
   // The peer sees an orderly end of the stream and not a reset, which is the effect of the
   // shutdown before the close.
   EXPECT_EQ(end, boost::asio::error::eof);

   // The second close tries the shutdown again on a descriptor that is gone. It gets EBADF, number
   // 9, and that goes to the log and not to the caller.
   socket->Close();
   EXPECT_EQ(log->Count("shutdown unsuccessful"), 1);
   EXPECT_EQ(log->Count("shutdown: Bad file descriptor(system:9)"), 1);

   // A closed socket describes the endpoints it was made with.
   Ref<BindingInfo> local;
   Ref<BindingInfo> remote;
   const std::type_info* type = nullptr;
   socket->GetBindingInfo(type, local, remote);
   // No local endpoint was given, so the description falls back to the empty one and not to the
   // address used while connected.
   EXPECT_EQ(local->ToString(), "<TCP '0.0.0.0:0'>");
   EXPECT_EQ(EndpointOf(remote), listener.Endpoint());
}

TEST(TCPBindingInfoAsioTest, DescribesBothFamilies) {
   struct Case {
      tcp::endpoint endpoint;
      const char* address;
      const char* text;
   };
   // The address alone has no brackets for IPv6. The text form adds them, because "::1:443" would
   // leave unclear where the port begins.
   const Case cases[] = {
       {Loopback4(8182), "127.0.0.1", "<TCP '127.0.0.1:8182'>"},
       {Loopback6(443), "::1", "<TCP '[::1]:443'>"},
       {tcp::endpoint(tcp::v6(), 0), "::", "<TCP '[::]:0'>"},
   };
   for (const Case& c : cases) {
      Ref<TCPBindingInfoAsio> info = new TCPBindingInfoAsio(c.endpoint);
      EXPECT_EQ(info->GetAddress(), c.address);
      EXPECT_EQ(info->GetPort(), c.endpoint.port());
      EXPECT_EQ(info->ToString(), c.text);
   }
}

class TCPAcceptorObjectAsioTest : public StreamTest {};

TEST_F(TCPAcceptorObjectAsioTest, ListensWithItsOptionsAndDescribesItsOwnEndpoint) {
   Ref<TCPAcceptorObjectAsio> acceptor = new TCPAcceptorObjectAsio(Io(), Loopback4());
   // Before Open there is no descriptor, which the description shows as -1. Only the pointer value
   // varies, so the expression leaves just that part open.
   EXPECT_TRUE(std::regex_match(acceptor->ToString(),
                                std::regex("<acceptor p:0x[0-9a-f]+, h:-1, <TCP '127.0.0.1:0'>>")));
   acceptor->Open();
   acceptor->BindAndListen();
   const int descriptor = acceptor->GetNativeHandle();
   EXPECT_EQ(IntOption(descriptor, SOL_SOCKET, SO_REUSEADDR), 1);
   EXPECT_EQ(IntOption(descriptor, IPPROTO_TCP, TCP_NODELAY), 1);
   EXPECT_EQ(IntOption(descriptor, SOL_SOCKET, SO_ACCEPTCONN), 1);
   // Port 0 asks the kernel for a free one, so after the bind the socket itself must report a real
   // port.
   EXPECT_NE(LocalAddressOf(descriptor).port(), 0);
   // The endpoint it was made for, not the port the kernel chose.
   Ref<BindingInfo> info;
   acceptor->GetBindingInfo(info);
   EXPECT_EQ(info->ToString(), "<TCP '127.0.0.1:0'>");
   EXPECT_NE(acceptor->ToString().find("h:" + std::to_string(descriptor) + ","), std::string::npos);

   const int size = 65536;
   EXPECT_EQ(acceptor->SetNativeOption(SOL_SOCKET, SO_RCVBUF, &size, sizeof size), 0);
   // An option the kernel does not know gives -1 here and no exception.
   EXPECT_EQ(acceptor->SetNativeOption(SOL_SOCKET, 12345, &size, sizeof size), -1);
   acceptor->SetSendBufferSize(size);

   acceptor->Close();
   EXPECT_EQ(acceptor->GetNativeHandle(), -1);
   // Unlike the second close of a connected socket, this one leaves no error in the log.
   acceptor->Close();
   EXPECT_EQ(log->Count("Error while closing"), 0);
}

TEST_F(TCPAcceptorObjectAsioTest, DescribedWhileAnotherThreadCloses) {
   Ref<TCPAcceptorObjectAsio> acceptor = new TCPAcceptorObjectAsio(Io(), Loopback4());
   acceptor->Open();
   acceptor->BindAndListen();
   DescribeWhileClosing(*acceptor);
}

TEST_F(TCPAcceptorObjectAsioTest, AcceptsIntoASocketOfItsProtocol) {
   Ref<TCPAcceptorObjectAsio> acceptor = new TCPAcceptorObjectAsio(Io(), Loopback4());
   acceptor->Open();
   acceptor->BindAndListen();
   // The port has to come from the kernel, since the acceptor goes on describing itself with port
   // 0.
   const uint16_t port = LocalAddressOf(acceptor->GetNativeHandle()).port();

   // Made with a protocol only, the same as the acceptor's. It is not opened here; the accept
   // fills it in.
   Ref<TCPSocketObjectAsio> peer = new TCPSocketObjectAsio(Io(), tcp::v4());
   CodeOutcome accepted;
   acceptor->AsyncAccept(peer.Get(), accepted.Completion());
   // The client's connect is synchronous, so this context never has to be run.
   boost::asio::io_context io;
   tcp::socket client(io);
   client.connect(Loopback4(port));
   EXPECT_FALSE(accepted.Wait());
   EXPECT_TRUE(peer->IsOpen());
   Ref<BindingInfo> local;
   Ref<BindingInfo> remote;
   const std::type_info* type = nullptr;
   peer->GetBindingInfo(type, local, remote);
   // The remote side of the accepted socket is the local side of the client, which proves that it
   // is this connection and no other.
   EXPECT_EQ(EndpointOf(remote), client.local_endpoint());

   // A pending accept ends when the acceptor closes.
   Ref<TCPSocketObjectAsio> next = new TCPSocketObjectAsio(Io(), tcp::v4());
   CodeOutcome aborted;
   acceptor->AsyncAccept(next.Get(), aborted.Completion());
   acceptor->Close();
   EXPECT_EQ(aborted.Wait(), boost::asio::error::operation_aborted);
   peer->Close();
}

TEST_F(TCPAcceptorObjectAsioTest, BindingAnUnopenedAcceptorFailsWithABadDescriptor) {
   Ref<TCPAcceptorObjectAsio> acceptor = new TCPAcceptorObjectAsio(Io(), Loopback4());
   try {
      acceptor->BindAndListen();
      // FAIL returns from the test and throws nothing, so the handler below cannot take it for the
      // expected exception.
      FAIL() << "bound";
   } catch (const boost::system::system_error& failure) {
      EXPECT_EQ(failure.code(), boost::asio::error::bad_descriptor);
      // The text begins with the step that failed, which tells a failed bind from a failed listen.
      EXPECT_EQ(std::string(failure.what()).rfind("bind: ", 0), 0u) << failure.what();
   }
}

TEST_F(TCPAcceptorObjectAsioTest, AnAddressInUseFailsTheBind) {
   // The listener keeps its port for the whole test. SO_REUSEADDR, which the acceptor sets, does
   // not help on Linux while another socket is listening on the same address.
   Listener taken;
   Ref<TCPAcceptorObjectAsio> acceptor = new TCPAcceptorObjectAsio(Io(), taken.Endpoint());
   acceptor->Open();
   try {
      acceptor->BindAndListen();
      FAIL() << "bound";
   } catch (const boost::system::system_error& failure) {
      EXPECT_EQ(failure.code(), boost::asio::error::address_in_use);
   }
   acceptor->Close();
}

// The IPv6-only step with the platform's answers replaced.
class ScriptedV6Acceptor : public TCPAcceptorObjectAsio {
public:
   // Always on the IPv6 loopback address, so that Open has an IPv6-only step to take.
   ScriptedV6Acceptor(boost::asio::io_context& io, int v6OnlyError, int probeError)
       : TCPAcceptorObjectAsio(io, Loopback6()), v6OnlyError(v6OnlyError), probeError(probeError) {}

   int probes = 0;

protected:
   boost::system::error_code SetV6Only() override {
      // With 0 the real option is set, so the test can read it back from the kernel. Any other
      // value is returned without touching the socket.
      return v6OnlyError == 0 ? TCPAcceptorObjectAsio::SetV6Only() : Code(v6OnlyError);
   }
   // Stands for trying to open an IPv4 socket: 0 means that IPv4 is there, an error that it is
   // not.
   boost::system::error_code ProbeIPv4() override {
      ++probes;
      return Code(probeError);
   }

private:
   static boost::system::error_code Code(int value) {
      // The system category makes the number an errno, so comparisons and message texts match
      // those of a real failure.
      return boost::system::error_code(value, boost::system::system_category());
   }
   const int v6OnlyError;
   const int probeError;
};

TEST_F(TCPAcceptorObjectAsioTest, RefusedV6OnlyFailsTheOpenOnlyWhereIPv4Exists) {
   if (!HasIPv6Loopback()) {
      GTEST_SKIP() << "no IPv6 loopback";
   }
   TraceIo();
   struct Case {
      const char* name;
      int v6OnlyError;
      int probeError;
      bool opens;
      int probes;
      int unsuccessfulLogs;
   };
   // An unknown option is accepted without a probe. Any other refusal leads to the probe: with
   // IPv4 present the open fails, because the socket might take IPv4 traffic as well, and without
   // IPv4 there is none to keep out, so the open succeeds. EINVAL thus fails with a probe result
   // of 0 and passes with EAFNOSUPPORT.
   const Case cases[] = {
       {"accepted", 0, 0, true, 0, 0},
       {"unknown option", ENOPROTOOPT, 0, true, 0, 1},
       {"refused with IPv4 present", EINVAL, 0, false, 1, 1},
       {"refused without IPv4", EINVAL, EAFNOSUPPORT, true, 1, 1},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // The log is shared by all rows, so each one compares the count before and after.
      const int logsBefore = log->Count("set_option 'v6_only' unsuccessful");
      Ref<ScriptedV6Acceptor> acceptor = new ScriptedV6Acceptor(Io(), c.v6OnlyError, c.probeError);
      bool opened = true;
      try {
         acceptor->Open();
      } catch (const boost::system::system_error& failure) {
         opened = false;
         // The exception carries the error of the refused option and not the result of the probe.
         EXPECT_EQ(failure.code().value(), c.v6OnlyError);
      }
      EXPECT_EQ(opened, c.opens);
      EXPECT_EQ(acceptor->probes, c.probes);
      EXPECT_EQ(log->Count("set_option 'v6_only' unsuccessful") - logsBefore, c.unsuccessfulLogs);
      // Only in this row was the real option set; in the others the kernel was never asked.
      if (c.v6OnlyError == 0) {
         EXPECT_EQ(IntOption(acceptor->GetNativeHandle(), IPPROTO_IPV6, IPV6_V6ONLY), 1);
      }
      // Runs in the refused row too, so closing must also work after an Open that threw.
      acceptor->Close();
   }
   // Only the last row has a failing probe, so its message appears once over the whole table.
   // EAFNOSUPPORT is 97 on Linux.
   EXPECT_EQ(log->Count("Test open IPv4 socket unsuccessful; e: Address family not supported by "
                        "protocol(system:97)"),
             1);
}

} // namespace
