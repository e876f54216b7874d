// The TCP client socket on loopback: connecting both ways, data with time-outs, the local
// binding, refusals, IPv6 and the client keep-alive settings.
#include <gtest/gtest.h>

#include "pelion/core/Exception.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/net/TCPBindingInfo.h"
#include "pelion/net/TCPClientSocket.h"
#include "pelion/net/TCPServerSocket.h"
#include "pelion/net/test/SocketObjectTestSupport.h"
#include "pelion/net/test/SocketTestSupport.h"
#include "testsupport/LoopbackPort.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <typeinfo>

namespace {

using namespace Pelion;
using namespace Pelion::System;
using namespace Pelion::System::Testing;

// Drives client sockets against real servers on the loopback interface. A connection built with
// `true` uses AsyncConnect and one built with `false` uses Connect. The helpers look at the result
// from outside the client: the port its peer sees, and the options the kernel holds.
class TCPClientSocketAsioTest : public SocketTest {
protected:
   // The port the accepted stream sees its peer on.
   static uint16_t PeerPort(Stream* accepted) {
      Ref<BindingInfo> local, peer;
      accepted->QueryBindingInfo(typeid(TCPBindingInfo), local, peer);
      TCPBindingInfo* tcp = dynamic_cast<TCPBindingInfo*>(peer.Get());
      EXPECT_NE(tcp, nullptr);
      // The expectation above does not stop the test, so a binding of another kind must not be
      // dereferenced. The 0 it yields instead fails both port checks of the binding test.
      return tcp ? tcp->GetPort() : 0;
   }

   // The kernel's default for an option of a new TCP socket.
   static int DefaultOption(int level, int name) {
      // Asks an unconnected socket of its own, because the defaults are system settings that
      // differ between machines and cannot be written into the test.
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      int value = IntOption(fd, level, name);
      close(fd);
      return value;
   }
};

TEST_F(TCPClientSocketAsioTest, DataBothWaysWithTimeoutsAndEndOfStream) {
   TcpConnection connection(true);
   Stream* client = connection.client.Get();
   Stream* server = connection.accepted.Get();
   // The time-outs are there to be armed, not to fire: the transfers below must succeed with them
   // set.
   client->SetReadTimeout(30000000, Service::kLogWarning, "client");
   server->SetWriteTimeout(30000000, Service::kLogWarning, "server");

   Outcome written;
   client->AsyncWrite("ping", 4, written.WriteCallback());
   char buffer[16];
   // The buffer has room for 16 bytes but the read returns with the 4 that arrived, without
   // waiting to fill it.
   EXPECT_EQ(server->Read(buffer, sizeof buffer), 4);
   EXPECT_EQ(std::string(buffer, 4), "ping");
   ASSERT_TRUE(written.Wait());
   EXPECT_TRUE(written.Succeeded()) << written.Message();

   server->Write("pong!", 5);
   Outcome read;
   client->AsyncRead(buffer, sizeof buffer, read.ReadCallback());
   // The buffer belongs to the pending read until its callback ran, so it is looked at only after
   // this wait.
   ASSERT_TRUE(read.Wait());
   ASSERT_TRUE(read.Succeeded()) << read.Message();
   EXPECT_EQ(std::string(buffer, static_cast<size_t>(read.Bytes())), "pong!");

   // The end of the connection reads as 0 bytes on either side.
   server->Close();
   EXPECT_EQ(client->Read(buffer, sizeof buffer), 0);
}

TEST_F(TCPClientSocketAsioTest, AsyncConnectAppliesClientKeepAliveConnectDoesNot) {
   // Has to precede the connections, since the settings are applied while connecting. They stay in
   // force for the blocking connection further down, which must ignore them.
   SetClientKeepAliveSettings(Enabled(30000000, 5000000, 3));
   {
      TcpConnection connection(true);
      TCPClientSocket* client = connection.client.Get();
      EXPECT_TRUE(client->IsKeepAliveEnabled());
      EXPECT_EQ(client->GetKeepAliveIdle(), 30000000);
      EXPECT_EQ(client->GetKeepAliveInterval(), 5000000);
      EXPECT_EQ(client->GetKeepAliveCount(), 3);
      // The server side has its own settings, off here.
      EXPECT_EQ(IntOption(DescriptorOf(connection.accepted.Get()), SOL_SOCKET, SO_KEEPALIVE), 0);
   }
   TcpConnection blocking(false);
   const int fd = DescriptorOf(blocking.client.Get());
   EXPECT_EQ(IntOption(fd, SOL_SOCKET, SO_KEEPALIVE), 0);
   // Comparing with a fresh socket shows that Connect left the values alone, whatever this
   // machine's defaults are.
   EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), DefaultOption(IPPROTO_TCP, TCP_KEEPIDLE));
   EXPECT_EQ(IntOption(fd, IPPROTO_TCP, TCP_KEEPCNT), DefaultOption(IPPROTO_TCP, TCP_KEEPCNT));
}

TEST_F(TCPClientSocketAsioTest, BindSetsTheLocalEndOrNothing) {
   struct Case {
      const char* address;
      // A function, because the free port is only known once the loop has picked one. `fixed`
      // tells whether the peer must then see exactly that port.
      int32_t (*port)(int32_t free);
      bool fixed;
   };
   // A port of -1 leaves the choice to the system. In the last row a free port of 40000 becomes
   // 105536, whose low 16 bits are 40000 again, so the peer must still see 40000.
   const Case cases[] = {
       {"", [](int32_t) { return -1; }, false},
       {"", [](int32_t free) { return free; }, true},
       {"127.0.0.1", [](int32_t free) { return free; }, true},
       // Only the low 16 bits count.
       {"", [](int32_t free) { return free + 65536; }, true},
   };
   for (const Case& c : cases) {
      Ref<TCPServerSocket> server;
      GetSystemFactory()->CreateTCPServerSocket(server);
      const int32_t serverPort = KelTest::FreeLoopbackPort();
      server->Bind("127.0.0.1", serverPort);
      Ref<TCPClientSocket> client;
      GetSystemFactory()->CreateTCPClientSocket(client);
      const int32_t localPort = KelTest::FreeLoopbackPort();
      SCOPED_TRACE(std::string(c.address) + ":" + std::to_string(c.port(localPort)));
      client->Bind(c.address, c.port(localPort));
      // Connect can return before Accept is called, because the kernel completes the connection in
      // the listening socket's queue. That lets one thread play both sides.
      client->Connect("127.0.0.1", serverPort);
      Ref<Stream> accepted;
      server->Accept(accepted);
      const uint16_t seen = PeerPort(accepted.Get());
      if (c.fixed) {
         EXPECT_EQ(seen, localPort);
      } else {
         // The system's choice cannot be predicted, only that there is one.
         EXPECT_NE(seen, 0);
      }
      // Once connected, the local end can no longer be changed, not even to the any-address with
      // port 0.
      EXPECT_THROW(client->Bind("", 0), InvalidStateException);
      client->Close();
      accepted->Close();
      server->Close();
   }
}

TEST_F(TCPClientSocketAsioTest, BindRefusesNamesAndConnectReportsRefusal) {
   Ref<TCPClientSocket> client;
   GetSystemFactory()->CreateTCPClientSocket(client);
   // Bind takes numeric addresses only: a name is refused rather than resolved, and so is an
   // address with five parts.
   EXPECT_THROW(client->Bind("localhost", 0), InvalidArgumentException);
   EXPECT_THROW(client->Bind("127.0.0.1.5", 0), InvalidArgumentException);
   EXPECT_THROW(client->SetReceiveBufferSize(-1), InvalidArgumentException);

   // Declared here so that it outlives both attempts, the blocking and the asynchronous one.
   RefusingPort refusing;
   try {
      // Uses the socket whose Bind calls were just refused; reaching ECONNREFUSED shows that they
      // left it fit to connect.
      client->Connect("127.0.0.1", refusing.Endpoint().port());
      ADD_FAILURE() << "connected";
   } catch (const SystemException& e) {
      EXPECT_EQ(e.GetErrorNumber(), ECONNREFUSED);
   }

   Ref<TCPClientSocket> asyncClient;
   GetSystemFactory()->CreateTCPClientSocket(asyncClient);
   CallRecorder calls;
   asyncClient->AsyncConnect("127.0.0.1", refusing.Endpoint().port(),
                             calls.Connect<TCPClientSocket>());
   CallRecorder::Call call = calls.First();
   // The asynchronous failure arrives through the callback as the same exception class that
   // Connect throws.
   EXPECT_TRUE(dynamic_cast<SystemException*>(call.error.get()) != nullptr) << MessageOf(call);
   // One line for each of the two failed attempts.
   EXPECT_EQ(log->Count("Failed to connect socket"), 2);
}

TEST_F(TCPClientSocketAsioTest, ConnectsOverIPv6Loopback) {
   if (!HasIPv6Loopback()) {
      GTEST_SKIP() << "no IPv6 loopback";
   }
   TcpConnection connection(true, "::1");
   Ref<BindingInfo> local, peer;
   connection.accepted->QueryBindingInfo(typeid(TCPBindingInfo), local, peer);
   TCPBindingInfo* tcp = dynamic_cast<TCPBindingInfo*>(peer.Get());
   ASSERT_NE(tcp, nullptr);
   // The address comes back as plain text, without brackets or port.
   EXPECT_EQ(tcp->GetAddress(), "::1");
   connection.client->Write("6", 1);
   char byte = 0;
   EXPECT_EQ(connection.accepted->Read(&byte, 1), 1);
   EXPECT_EQ(byte, '6');
}

} // namespace
