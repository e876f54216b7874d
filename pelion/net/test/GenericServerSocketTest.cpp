// The generic server socket: binding every endpoint and its failures, the reported
// binding, accepts over several listening sockets with the waiting connections, and Close.
#include <gtest/gtest.h>

#include "pelion/core/Exception.h"
#include "pelion/net/GenericServerSocket.h"
#include "pelion/net/TCPBindingInfo.h"
#include "pelion/net/test/ListResolver.h"
#include "pelion/net/test/SocketObjectTestSupport.h"
#include "pelion/net/test/StreamTestSupport.h"
#include "testsupport/LoopbackPort.h"
#include "testsupport/Waits.h"

#include <boost/asio/error.hpp>
#include <boost/asio/read.hpp>
#include <boost/system/system_error.hpp>

#include <cerrno>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace Pelion;
using namespace Pelion::System;
using namespace Pelion::System::Testing;
using namespace KelTest;

// A listening socket whose open fails with a fixed error number.
class FailingAcceptor : public virtual SocketAcceptorObject, public ObjectImpl {
public:
   explicit FailingAcceptor(int error) : error(error) {}
   void Open() override {
      // The error carries the raw errno value in the system category, so the number given to the
      // constructor is the one Bind reports; BindFailures reads EAFNOSUPPORT back through
      // GetErrorNumber().
      throw boost::system::system_error(error, boost::system::system_category(), "open");
   }
   void Close() override {}
   void BindAndListen() override {}
   void SetReceiveBufferSize(int32_t) override {}
   void SetSendBufferSize(int32_t) override {}
   void AsyncAccept(StreamSocketObject*, StreamIoObject::WaitCompletion) override {}
   void GetBindingInfo(Ref<BindingInfo>&) override {}
   int32_t SetNativeOption(int32_t, int32_t, const void*, uint32_t) override { return 0; }
   std::string ToString() const override { return "<failing " + std::to_string(error) + ">"; }

private:
   const int error;
};

// Every accept callback's outcome, in order.
class Accepts {
public:
   GenericServerSocket::AcceptCallback Callback() {
      // The lambda keeps a plain pointer to this object, so an Accepts must outlive the accepts
      // started with it. Each result holds a reference to its stream, which lets a test use the
      // stream long after the callback has returned.
      return [this](GenericServerSocket*, Exception* error, Stream* stream) {
         // A null error is stored as the empty string, so Error(i) == "" means that accept i
         // succeeded.
         results.Add({error != nullptr ? error->what() : "", stream});
      };
   }
   // Wait for index + 1 results before asking for Error(index) or StreamAt(index).
   bool WaitFor(size_t count) { return results.WaitFor(count); }
   std::string Error(size_t index) { return results.At(index).error; }
   Ref<Stream> StreamAt(size_t index) { return results.At(index).stream; }

private:
   struct Result {
      std::string error;
      Ref<Stream> stream;
   };
   KelTest::RecordedValues<Result> results;
};

class GenericServerSocketTest : public StreamTest {
protected:
   // Every pending accept holds the server; once none does, every completion has been
   // handed out or set aside.
   static bool OnlyTestHolds(const Ref<GenericServerSocket>& server) {
      // The one remaining reference is the caller's own, so this can only succeed while the test
      // keeps a single Ref to the server.
      return WaitUntil([&] { return server->GetRefCount() == 1; });
   }

   // A server listening on two loopback ports; their endpoints in `ports`.
   Ref<GenericServerSocket> TwoPortServer(std::vector<tcp::endpoint>& ports) {
      Ref<ListResolver> resolver = new ListResolver();
      // Real port numbers are needed because the clients connect to them. With port 0 the system
      // would choose, and the reported binding would still say 0, as the tests below show.
      ports = {Loopback4(KelTest::FreeLoopbackPort()), Loopback4(KelTest::FreeLoopbackPort())};
      resolver->AddListener(ports[0], 1);
      resolver->AddListener(ports[1], 1);
      Ref<GenericServerSocket> server = new GenericServerSocket();
      // Once Bind returns, the kernel completes connections into the listen backlog, so clients
      // may connect before any accept has been started.
      server->Bind(resolver.Get());
      return server;
   }

   // Nobody runs this context. The client sockets use blocking calls only, which need no handlers
   // to be dispatched.
   boost::asio::io_context clientIo;
};

TEST_F(GenericServerSocketTest, ReportsTheBindingOfTheHighestPriority) {
   if (!HasIPv6Loopback()) {
      GTEST_SKIP() << "no IPv6 loopback";
   }
   Ref<ListResolver> resolver = new ListResolver();
   resolver->AddListener(Loopback4(), 1);
   resolver->AddListener(Loopback6(), 10);
   resolver->AddListener(Loopback6(), 10);
   Ref<GenericServerSocket> server = new GenericServerSocket();
   Ref<BindingInfo> info;
   server->GetBindingInfo(info);
   // Before Bind the call does not throw; it leaves the reference empty.
   EXPECT_FALSE(info);
   server->Bind(resolver.Get());
   server->GetBindingInfo(info);
   ASSERT_TRUE(info);
   // The port is the 0 that was asked for, not the number the system picked.
   EXPECT_EQ(info->ToString(), "<TCP '[::1]:0'>");
   const std::string text = server->ToString();
   // Each acceptor's text ends in ">>", its binding's bracket and its own, and is followed by ", "
   // even when it is the last. Three repetitions mean that the listeners of lower priority are
   // kept as well.
   EXPECT_TRUE(std::regex_match(text, std::regex("<server (<acceptor [^>]*>>, ){3}>"))) << text;
   EXPECT_THROW(server->Bind(resolver.Get()), AlreadyInitializedException);
   server->Close();
}

TEST_F(GenericServerSocketTest, BindFailures) {
   // This listener occupies its port until the test ends, which is what makes the second endpoint
   // of the list fail.
   Listener taken;
   Ref<ListResolver> inUse = new ListResolver();
   // A free endpoint stands next to the taken one, so a failing Bind must also let go of a
   // listener that could be bound.
   inUse->AddListener(Loopback4(), 1);
   inUse->AddListener(taken.Endpoint(), 1);
   Ref<GenericServerSocket> server = new GenericServerSocket();
   try {
      server->Bind(inUse.Get());
      FAIL() << "bound";
   } catch (const ResourceInUseException& failure) {
      const std::string message = failure.what();
      // rfind with position 0 matches only at the start of the message, so this is a prefix check.
      EXPECT_EQ(message.rfind("Resource is already in use: <acceptor p:0x", 0), 0u) << message;
      EXPECT_NE(message.find("<TCP '" + Loopback4(taken.Endpoint().port()).address().to_string()),
                std::string::npos);
      // The clone is owned by the caller. It has to keep the dynamic type, on which the cast below
      // relies, and the resource text, which equals everything after the prefix of the message.
      std::unique_ptr<Exception> copy(failure.Clone());
      EXPECT_EQ(static_cast<ResourceInUseException&>(*copy).GetResource(),
                message.substr(std::string("Resource is already in use: ").size()));
   }
   // Nothing stayed bound.
   EXPECT_EQ(server->ToString(), "<server >");
   EXPECT_THROW(server->SetReceiveBufferSize(4096), InvalidStateException);
   try {
      server->SetSendBufferSize(4096);
   } catch (const InvalidStateException& failure) {
      EXPECT_STREQ(failure.what(), "TCP server socket not bound");
   }
   // Unlike the buffer sizes, a native option on an unbound server does not throw; it returns 0.
   EXPECT_EQ(server->SetNativeOption(0, 0, nullptr, 0), 0);

   // A family or address the host lacks is skipped; with nothing left its error is thrown.
   Ref<ListResolver> skipped = new ListResolver();
   // The unusable listeners have the higher priority, 10 against 1. The binding reported below is
   // still the loopback one, so a skipped listener does not count when the highest priority is
   // chosen.
   skipped->listening.push_back({new FailingAcceptor(EAFNOSUPPORT), 10});
   skipped->listening.push_back({new FailingAcceptor(EADDRNOTAVAIL), 10});
   skipped->AddListener(Loopback4(), 1);
   // This is the server whose Bind failed above: a failed Bind leaves it ready for another try.
   server->Bind(skipped.Get());
   Ref<BindingInfo> info;
   server->GetBindingInfo(info);
   EXPECT_EQ(info->ToString(), "<TCP '127.0.0.1:0'>");
   // Only the acceptor that opened is listed; the two skipped ones leave no trace.
   EXPECT_TRUE(std::regex_match(server->ToString(), std::regex("<server <acceptor [^>]*>>, >")));
   server->SetReceiveBufferSize(4096);
   server->Close();

   Ref<ListResolver> unusable = new ListResolver();
   unusable->listening.push_back({new FailingAcceptor(EAFNOSUPPORT), 10});
   Ref<GenericServerSocket> none = new GenericServerSocket();
   try {
      none->Bind(unusable.Get());
      FAIL() << "bound";
   } catch (const SystemException& failure) {
      EXPECT_EQ(failure.GetErrorNumber(), EAFNOSUPPORT);
   }
   Ref<ListResolver> empty = new ListResolver();
   try {
      // The same server object goes through several failing binds. An empty list has no error of
      // its own to pass on, so the message names the resolver by its ToString() instead.
      none->Bind(empty.Get());
      FAIL() << "bound";
   } catch (const InvalidArgumentException& failure) {
      EXPECT_STREQ(failure.what(), "Invalid argument : No endpoints found; <list resolver>");
   }
   Ref<ListResolver> otherError = new ListResolver();
   otherError->listening.push_back({new FailingAcceptor(EMFILE), 1});
   EXPECT_THROW(none->Bind(otherError.Get()), SystemException);
   Ref<ListResolver> unresolved = new ListResolver();
   // Here the resolution itself fails, before the list of listeners matters.
   unresolved->outcome = boost::asio::error::host_not_found;
   EXPECT_THROW(none->Bind(unresolved.Get()), Exception);
}

TEST_F(GenericServerSocketTest, ConnectionsOnOtherListenersWaitForTheNextAccept) {
   TraceIo();
   std::vector<tcp::endpoint> ports;
   Ref<GenericServerSocket> server = TwoPortServer(ports);
   Accepts accepts;
   server->AsyncAccept(accepts.Callback());
   // A single accept starts one on each listener, hence two trace lines for two ports.
   EXPECT_EQ(log->Count("AsyncAccept;  "), 2);
   Outcome busy;
   // Only one accept may be outstanding. The second is refused through its callback, not by a
   // throw, and the first goes on to take a connection below. Outcome's callback has no use for
   // the stream, so null is passed.
   server->AsyncAccept([record = busy.WriteCallback()](GenericServerSocket*, Exception* error,
                                                       Stream*) { record(nullptr, error); });
   ASSERT_TRUE(busy.Wait());
   EXPECT_TRUE(busy.FailedWith<InProgressException>());

   tcp::socket first(clientIo);
   first.connect(ports[0]);
   ASSERT_TRUE(accepts.WaitFor(1));
   EXPECT_EQ(accepts.Error(0), "");
   tcp::socket second(clientIo);
   // The accept on this port was started by the first call, whose callback has already been used
   // up. The connection therefore completes with nobody waiting and is set aside.
   second.connect(ports[1]);
   // Without this wait the next AsyncAccept could run before the second connection has been set
   // aside, and the count of started accepts would depend on timing.
   ASSERT_TRUE(OnlyTestHolds(server));

   // Handed out without a new accept on either listener.
   server->AsyncAccept(accepts.Callback());
   ASSERT_TRUE(accepts.WaitFor(2));
   EXPECT_EQ(accepts.Error(1), "");
   EXPECT_EQ(log->Count("AsyncAccept;  "), 2);

   // The streams lead to the two clients, in arrival order.
   accepts.StreamAt(0)->Write("1", 1);
   accepts.StreamAt(1)->Write("2", 1);
   char byte = 0;
   boost::asio::read(first, boost::asio::buffer(&byte, 1));
   EXPECT_EQ(byte, '1');
   boost::asio::read(second, boost::asio::buffer(&byte, 1));
   EXPECT_EQ(byte, '2');

   // The next accept listens on both again.
   server->AsyncAccept(accepts.Callback());
   EXPECT_EQ(log->Count("AsyncAccept;  "), 4);
   server->Close();
   ASSERT_TRUE(accepts.WaitFor(3));
   // Closing the server reports the pending accept once, as cancelled and without a stream.
   EXPECT_EQ(accepts.Error(2), "Operation was canceled");
   EXPECT_FALSE(accepts.StreamAt(2));
   accepts.StreamAt(0)->Close();
   accepts.StreamAt(1)->Close();
   // The second listener's cancelled accept still holds the server until it has run.
   EXPECT_TRUE(OnlyTestHolds(server));
}

TEST_F(GenericServerSocketTest, CloseClosesConnectionsNoAcceptTook) {
   TraceIo();
   std::vector<tcp::endpoint> ports;
   Ref<GenericServerSocket> server = TwoPortServer(ports);
   Accepts accepts;
   server->AsyncAccept(accepts.Callback());
   tcp::socket first(clientIo);
   first.connect(ports[0]);
   ASSERT_TRUE(accepts.WaitFor(1));
   tcp::socket waiting(clientIo);
   waiting.connect(ports[1]);
   // The second connection must be set aside before Close; otherwise Close would meet a pending
   // accept instead of a waiting connection.
   ASSERT_TRUE(OnlyTestHolds(server));

   server->Close();
   char byte;
   boost::system::error_code end;
   // The read blocks until the server's end is closed. Getting eof shows that the waiting
   // connection was really accepted and then shut.
   waiting.read_some(boost::asio::buffer(&byte, 1), end);
   EXPECT_EQ(end, boost::asio::error::eof);
   // Listening has stopped.
   tcp::socket late(clientIo);
   boost::system::error_code refused;
   late.connect(ports[0], refused);
   EXPECT_EQ(refused, boost::asio::error::connection_refused);

   Outcome closed;
   // After Close the asynchronous form reports the invalid state through its callback, while the
   // blocking Accept throws it.
   server->AsyncAccept([record = closed.WriteCallback()](GenericServerSocket*, Exception* error,
                                                         Stream*) { record(nullptr, error); });
   ASSERT_TRUE(closed.Wait());
   EXPECT_EQ(closed.Message(), "Invalid state");
   accepts.StreamAt(0)->Close();
}

TEST_F(GenericServerSocketTest, BlockingAcceptHandsOutAStreamThatEndsQuietly) {
   std::vector<tcp::endpoint> ports;
   Ref<GenericServerSocket> server = TwoPortServer(ports);
   tcp::socket client(clientIo);
   // The connection goes to the second port, so the blocking form has to serve more than the first
   // listener.
   client.connect(ports[1]);
   Ref<Stream> stream;
   server->Accept(stream);
   ASSERT_TRUE(stream);
   client.close();
   char buffer[4];
   // An accepted stream reads 0 at the peer's end, where a stream that does not ignore the end of
   // file throws.
   EXPECT_EQ(stream->Read(buffer, sizeof buffer), 0);
   stream->Close();
   server->Close();
   EXPECT_THROW(server->Accept(stream), InvalidStateException);
}

} // namespace

// A server that says when its last reference went.
class WatchedServer : public GenericServerSocket {
public:
   // The flag is shared, so the destructor can write it however late the last reference goes.
   explicit WatchedServer(std::shared_ptr<bool> gone) : gone(std::move(gone)) {}

protected:
   ~WatchedServer() override { *gone = true; }

private:
   const std::shared_ptr<bool> gone;
};

// A pool without threads of its own: nothing it holds runs unless the test runs it.
class IdlePoolServerTest : public GenericServerSocketTest {
protected:
   void SetUp() override {
      // The setting has to be in place before the base SetUp does its work.
      settings->SetBool("initSingleThreaded", true);
      GenericServerSocketTest::SetUp();
   }
};

// The pool may stop before the aborted accepts of a closed server ran: going with the pool,
// they must let the server go too.
TEST_F(IdlePoolServerTest, ServerGoesWithThePoolWhenItsAbortedAcceptsNeverRan) {
   auto gone = std::make_shared<bool>(false);
   {
      Ref<ListResolver> resolver = new ListResolver();
      resolver->AddListener(Loopback4(KelTest::FreeLoopbackPort()), 1);
      resolver->AddListener(Loopback4(KelTest::FreeLoopbackPort()), 1);
      Ref<GenericServerSocket> server = new WatchedServer(gone);
      server->Bind(resolver.Get());
      // The callback can stay empty, as nothing in this test runs the pool.
      server->AsyncAccept([](GenericServerSocket*, Exception*, Stream*) {});
      server->Close();
   }
   // Close has aborted both accepts, but their handlers have not run and still hold the server,
   // although the test's own reference is gone. Without this check the last one could pass for a
   // server that was never held.
   EXPECT_FALSE(*gone);
   StopPools();
   EXPECT_TRUE(*gone);
}
