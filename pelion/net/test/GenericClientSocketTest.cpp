// The generic client socket: endpoint after endpoint, the error reported when all fail,
// cancellation by Close, the options of the new state and the connected stream.
#include <gtest/gtest.h>

#include "pelion/core/Exception.h"
#include "pelion/net/GenericClientSocket.h"
#include "pelion/net/TCPBindingInfo.h"
#include "pelion/net/TCPBindingInfoAsio.h"
#include "pelion/net/test/ListResolver.h"
#include "pelion/net/test/SocketObjectTestSupport.h"
#include "pelion/net/test/StreamTestSupport.h"

#include <boost/asio/error.hpp>
#include <boost/asio/read.hpp>

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

namespace {

using namespace Pelion;
using namespace Pelion::System;
using namespace Pelion::System::Testing;

// Connects client sockets through a ListResolver, which answers with the endpoints a test gives it
// and records the bindings, cancels and socket objects it sees. A test can so choose where an
// attempt ends: in resolving, in opening, in connecting, or by a Close in between. RefusingPort
// supplies refusals and Listener a connection that works. This helper records a connect result
// through a write callback, as both carry just a stream and an error.
GenericClientSocket::ConnectCallback ConnectCallback(Outcome& outcome) {
   Stream::WriteCallback record = outcome.WriteCallback();
   return [record](GenericClientSocket* socket, Exception* error) { record(socket, error); };
}

// Asks the kernel for the size in force, not the socket class for the size requested.
int ReceiveBufferOf(const Ref<TCPSocketObjectAsio>& socket) {
   int value = -1;
   socklen_t length = sizeof value;
   EXPECT_EQ(getsockopt(socket->GetNativeHandle(), SOL_SOCKET, SO_RCVBUF, &value, &length), 0);
   return value;
}

class GenericClientSocketTest : public StreamTest {
protected:
   Ref<ListResolver> Resolver(std::vector<tcp::endpoint> endpoints) {
      Ref<ListResolver> resolver = new ListResolver();
      resolver->endpoints = std::move(endpoints);
      return resolver;
   }
};

TEST_F(GenericClientSocketTest, TriesTheNextEndpointAfterARefusal) {
   RefusingPort refusing;
   Listener listener;
   // The refusing endpoint comes first, so a success means that the connect went on to the second
   // one.
   Ref<ListResolver> resolver = Resolver({refusing.Endpoint(), listener.Endpoint()});
   Ref<GenericClientSocket> socket = new GenericClientSocket();
   EXPECT_EQ(socket->ToString(), "(null)");
   Outcome connected;
   socket->AsyncConnect(resolver.Get(), ConnectCallback(connected));
   ASSERT_TRUE(connected.Wait());
   EXPECT_TRUE(connected.Succeeded()) << connected.Message();
   // The completion must come from another thread, not from inside AsyncConnect on this one.
   EXPECT_NE(connected.Thread(), std::this_thread::get_id());
   EXPECT_EQ(socket->GetState(), GenericClientSocket::kConnected);
   EXPECT_EQ(log->Count("Failed to connect socket; "), 1);
   const std::vector<Ref<TCPSocketObjectAsio>> made = resolver->Made();
   // Each endpoint gets a transport of its own: made[0] met the refusal and was closed, made[1] is
   // the one the socket kept.
   ASSERT_EQ(made.size(), 2u);
   EXPECT_FALSE(made[0]->IsOpen());
   EXPECT_EQ(socket->ToString(), made[1]->ToString());

   // The stream runs over the endpoint that answered, and its end reads as 0 bytes.
   tcp::socket peer = listener.Accept();
   socket->Write("ping", 4);
   char received[4];
   // Reads until all 4 bytes are there, so the check holds even if they arrive in pieces.
   boost::asio::read(peer, boost::asio::buffer(received));
   EXPECT_EQ(std::string(received, 4), "ping");
   peer.close();
   char buffer[8];
   Outcome end;
   socket->AsyncRead(buffer, sizeof buffer, end.ReadCallback());
   ASSERT_TRUE(end.Wait());
   EXPECT_TRUE(end.Succeeded()) << end.Message();
   EXPECT_EQ(end.Bytes(), 0);

   // One connect per socket.
   Outcome again;
   socket->AsyncConnect(resolver.Get(), ConnectCallback(again));
   // A second connect is refused through its callback; AsyncConnect itself doesn't throw.
   ASSERT_TRUE(again.Wait());
   EXPECT_EQ(again.Message(), "Invalid state");
   socket->Close();
   EXPECT_EQ(socket->GetState(), GenericClientSocket::kClosed);
}

TEST_F(GenericClientSocketTest, ReportsTheLastConnectFailureOrElseTheFirstOpenFailure) {
   RefusingPort first;
   RefusingPort second;
   Ref<GenericClientSocket> refused = new GenericClientSocket();
   Outcome allRefused;
   refused->AsyncConnect(Resolver({first.Endpoint(), second.Endpoint()}).Get(),
                         ConnectCallback(allRefused));
   ASSERT_TRUE(allRefused.Wait());
   ASSERT_TRUE(allRefused.FailedWith<SystemException>()) << allRefused.Message();
   EXPECT_EQ(allRefused.Message(), strerror(ECONNREFUSED));
   // Each refused endpoint is logged, so there are 2 lines although the caller gets one error.
   EXPECT_EQ(log->Count("Failed to connect socket; "), 2);
   EXPECT_EQ(refused->GetState(), GenericClientSocket::kClosed);

   // Every open fails: bound to a port in use, the IPv6 socket also to the wrong family.
   // The first failure is the one reported.
   if (!HasIPv6Loopback()) {
      GTEST_SKIP() << "no IPv6 loopback";
   }
   Listener taken;
   Ref<GenericClientSocket> unopened = new GenericClientSocket();
   // The local address is IPv4 and already in use, so the two opens fail with different codes, and
   // the code reported tells which failure was kept.
   unopened->Bind(new TCPBindingInfoAsio(taken.Endpoint()));
   Outcome noOpen;
   // Port 1 is not contacted on either address, as both attempts end at the local bind.
   unopened->AsyncConnect(Resolver({Loopback6(1), Loopback4(1)}).Get(), ConnectCallback(noOpen));
   ASSERT_TRUE(noOpen.Wait());
   EXPECT_EQ(log->Count("Failed to open socket; "), 2);
   // The wrong family's EINVAL, not the later EADDRINUSE.
   EXPECT_TRUE(noOpen.FailedWith<InvalidArgumentException>()) << noOpen.Message();
}

TEST_F(GenericClientSocketTest, CloseWhileResolvingCancelsTheConnect) {
   Ref<ListResolver> resolver = Resolver({Loopback4(1)});
   // Keeps the resolution unanswered, so the socket is still resolving when the second connect and
   // the Close arrive.
   resolver->hold = true;
   Ref<GenericClientSocket> socket = new GenericClientSocket();
   Outcome connected;
   socket->AsyncConnect(resolver.Get(), ConnectCallback(connected));
   Outcome busy;
   socket->AsyncConnect(resolver.Get(), ConnectCallback(busy));
   ASSERT_TRUE(busy.Wait());
   // While a connect runs, another gets InProgressException, not the "Invalid state" of a
   // connected socket. The first goes on undisturbed: its callback has not been called.
   EXPECT_TRUE(busy.FailedWith<InProgressException>());
   EXPECT_EQ(connected.Calls(), 0);

   socket->Close();
   ASSERT_TRUE(connected.Wait());
   EXPECT_TRUE(connected.FailedWith<CanceledException>()) << connected.Message();
   EXPECT_EQ(connected.Message(), "Operation was canceled");
   // Close reaches the resolver as exactly one cancel. No endpoint had come out of it, so no
   // socket object was made.
   EXPECT_EQ(resolver->Cancels(), 1);
   EXPECT_EQ(log->Count("Operation cancelled"), 1);
   EXPECT_EQ(socket->GetState(), GenericClientSocket::kClosed);
   EXPECT_TRUE(resolver->Made().empty());
}

TEST_F(GenericClientSocketTest, OptionsBelongToTheNewState) {
   Listener listener;
   Ref<GenericClientSocket> plain = new GenericClientSocket();
   Ref<ListResolver> plainResolver = Resolver({listener.Endpoint()});
   // Connected with default options, as the measure for the sized socket below.
   plain->Connect(plainResolver.Get());

   Ref<GenericClientSocket> sized = new GenericClientSocket();
   try {
      sized->SetReceiveBufferSize(-1);
      FAIL() << "accepted";
   } catch (const InvalidArgumentException& failure) {
      EXPECT_STREQ(failure.what(), "Invalid argument : Buffer size must be non-negative");
   }
   EXPECT_THROW(sized->SetSendBufferSize(-1), InvalidArgumentException);
   // 0 is the smallest size accepted and a real request, not a sign for "unset": the kernel's
   // buffer shrinks below the default.
   sized->SetReceiveBufferSize(0);
   sized->SetSendBufferSize(0);
   // A default endpoint is the IPv4 wildcard with port 0, so the system picks a free port and the
   // bind can't clash with the listener.
   Ref<TCPBindingInfoAsio> local = new TCPBindingInfoAsio(tcp::endpoint());
   sized->Bind(local.Get());
   Ref<ListResolver> sizedResolver = Resolver({listener.Endpoint()});
   sized->Connect(sizedResolver.Get());
   // The resolver gets the very object given to Bind, and null for the socket that was not bound.
   EXPECT_EQ(sizedResolver->Bindings().front(), local.Get());
   EXPECT_EQ(plainResolver->Bindings().front(), nullptr);
   // The kernel raises 0 to its minimum, far below the default.
   EXPECT_LT(ReceiveBufferOf(sizedResolver->Made().front()),
             ReceiveBufferOf(plainResolver->Made().front()));

   // The socket is connected now, so even valid options are refused.
   EXPECT_THROW(sized->SetReceiveBufferSize(1024), InvalidStateException);
   EXPECT_THROW(sized->SetSendBufferSize(1024), InvalidStateException);
   EXPECT_THROW(sized->Bind(local.Get()), InvalidStateException);
   plain->Close();
   sized->Close();
}

TEST_F(GenericClientSocketTest, BlockingConnectThrowsTheReportedClass) {
   // Both sockets use this one failing resolver, so the callback and the blocking call meet the
   // same error and must report the same class.
   Ref<ListResolver> resolver = Resolver({});
   resolver->outcome = boost::system::error_code(EINVAL, boost::system::system_category());
   Ref<GenericClientSocket> asyncSocket = new GenericClientSocket();
   Outcome reported;
   asyncSocket->AsyncConnect(resolver.Get(), ConnectCallback(reported));
   ASSERT_TRUE(reported.Wait());
   EXPECT_TRUE(reported.FailedWith<InvalidArgumentException>()) << reported.Message();
   EXPECT_EQ(log->Count("Failed to resolve address; <list resolver>"), 1);

   Ref<GenericClientSocket> blocking = new GenericClientSocket();
   EXPECT_THROW(blocking->Connect(resolver.Get()), InvalidArgumentException);

   // A resolution without endpoints ends without a transport, and without an error.
   Ref<GenericClientSocket> empty = new GenericClientSocket();
   Ref<ListResolver> nothing = Resolver({});
   empty->Connect(nothing.Get());
   // Connect returned normally, so only the state shows that there is no connection. Reading then
   // fails as on a closed stream.
   EXPECT_EQ(empty->GetState(), GenericClientSocket::kClosed);
   char buffer[1];
   EXPECT_THROW(empty->Read(buffer, 1), TimeoutException);
}

// The connection's ends described on another thread while this one closes it, as a state
// dump does beside a connection that dies: each description names the peer, before the close
// or from what the socket kept of it.
TEST_F(GenericClientSocketTest, EndsDescribedWhileClosingNameThePeer) {
   Listener listener;
   Ref<GenericClientSocket> socket = new GenericClientSocket();
   Ref<ListResolver> resolver = Resolver({listener.Endpoint()});
   socket->Connect(resolver.Get());
   // Holds the Close back until the other thread runs, so that the 200 descriptions are likely to
   // fall on both sides of it.
   std::atomic<bool> started{false};
   std::thread describer([&] {
      started = true;
      for (int i = 0; i < 200; i++) {
         Ref<BindingInfo> local;
         Ref<BindingInfo> peer;
         socket->QueryBindingInfo(typeid(TCPBindingInfo), local, peer);
         TCPBindingInfo* tcp = dynamic_cast<TCPBindingInfo*>(peer.Get());
         // In the lambda a failed ASSERT returns from the lambda only: the thread ends early and
         // the join still succeeds.
         ASSERT_NE(tcp, nullptr);
         EXPECT_EQ(tcp->GetPort(), listener.Endpoint().port());
      }
   });
   while (!started) {
      std::this_thread::yield();
   }
   socket->Close();
   // The thread uses this function's locals by reference, so it must end before they do.
   describer.join();
}

} // namespace
