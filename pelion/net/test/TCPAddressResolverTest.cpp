// The TCP resolver: query flags, wildcard and loopback-only listening endpoints, the order
// and binding of client sockets, failures and cancellation.
#include <gtest/gtest.h>

#include "pelion/core/Exception.h"
#include "pelion/net/LocalBindingInfoAsio.h"
#include "pelion/net/TCPAcceptorObjectAsio.h"
#include "pelion/net/TCPAddressResolver.h"
#include "pelion/net/TCPBindingInfoAsio.h"
#include "pelion/net/TCPSocketObjectAsio.h"
#include "pelion/net/test/SocketObjectTestSupport.h"
#include "pelion/net/test/StreamTestSupport.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <netdb.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Pelion;
using namespace Pelion::System;
using namespace Pelion::System::Testing;
using namespace KelTest;

// Answers a fixed list of endpoints, or a failure, instead of asking getaddrinfo.
class ScriptedResolver : public TCPAddressResolver {
public:
   // Passes port 8182 and the passive side to the base in every case. Neither shapes the
   // handed-out endpoints, which keep the ports given in `answer`: the binding test gets port 1
   // and then port 2 back.
   ScriptedResolver(const std::string& host, std::vector<tcp::endpoint> answer,
                    boost::system::error_code failure = {})
       : TCPAddressResolver(host, 8182, true), answer(std::move(answer)), failure(failure) {}

protected:
   // Stands in for the real query that Resolve runs. A failure travels through the out parameter
   // and is not thrown here; Resolve turns it into the system_error that the failure test catches.
   Entries Lookup(boost::system::error_code& error) override {
      error = failure;
      // The failure wins over the answer, so a resolver scripted with both must hand out nothing.
      if (failure) {
         return Entries();
      }
      // Keeps the order of `answer`, which the tests compare against, and attaches the host and
      // service the base was built with.
      return tcp::resolver::results_type::create(answer.begin(), answer.end(), GetHost(),
                                                 GetService());
   }

private:
   const std::vector<tcp::endpoint> answer;
   const boost::system::error_code failure;
};

// Builds on the running pool of StreamTest because the resolver's constructor throws on a thread
// that is not enlisted in one. Most tests resolve first and then draw acceptors or sockets one at
// a time until the resolver says there are no more.
class TCPAddressResolverTest : public StreamTest {
protected:
   // The addresses of the listening sockets, with their priorities.
   static std::vector<std::pair<std::string, int32_t>> Acceptors(SocketAddressResolver* resolver) {
      std::vector<std::pair<std::string, int32_t>> found;
      Ref<SocketAcceptorObject> acceptor;
      SocketAddressResolver::SocketFactory factory;
      int32_t priority = 0;
      // Drains the resolver: each successful call fills all three out parameters and moves on to
      // the next endpoint, so a second pass over the same resolver would find nothing.
      while (resolver->NextAcceptor(acceptor, factory, priority)) {
         auto* tcpAcceptor = dynamic_cast<TCPAcceptorObjectAsio*>(acceptor.Get());
         EXPECT_NE(tcpAcceptor, nullptr);
         found.emplace_back(tcpAcceptor->GetEndpoint().address().to_string(), priority);
         Ref<StreamSocketObject> socket;
         // The factory that comes with an acceptor must make a TCP socket, and one that is not
         // open yet.
         factory(socket);
         EXPECT_NE(dynamic_cast<TCPSocketObjectAsio*>(socket.Get()), nullptr);
         EXPECT_FALSE(socket->IsOpen());
      }
      return found;
   }
};

TEST_F(TCPAddressResolverTest, FlagsFollowTheSideAndTheHost) {
   struct Case {
      const char* host;
      bool passive;
      int32_t flags;
   };
   // The active side asks for no flags at all. Among the passive rows only the host name goes
   // without AI_NUMERICSERV; the empty host and the numeric address carry both flags.
   const Case cases[] = {
       {"localhost", false, 0},
       {"example.org", false, 0},
       {"LocalHost", true, AI_PASSIVE},
       {"", true, AI_PASSIVE | AI_NUMERICSERV},
       {"127.0.0.1", true, AI_PASSIVE | AI_NUMERICSERV},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.host);
      Ref<TCPAddressResolver> resolver = new TCPAddressResolver(c.host, 80, c.passive);
      // The flags are read without a Resolve, so they have to be settled by the constructor and
      // the table costs no lookups.
      EXPECT_EQ(resolver->GetFlags(), c.flags);
   }
   Ref<TCPAddressResolver> resolver = new TCPAddressResolver("a.example", 8182, false);
   // The pointer differs from run to run, so only its hexadecimal form is checked, while the host
   // and port must appear as given.
   EXPECT_TRUE(std::regex_match(resolver->ToString(),
                                std::regex("<resolver p:0x[0-9a-f]+, 'a.example:8182'>")));
}

TEST_F(TCPAddressResolverTest, EmptyPassiveHostYieldsTheWildcardsWithIPv6Preferred) {
   Ref<TCPAddressResolver> resolver = new TCPAddressResolver("", 0, true);
   resolver->Resolve();
   // This is a real lookup, whose order and possible repeats depend on the machine. The set makes
   // the check about presence alone.
   std::set<std::pair<std::string, int32_t>> found;
   for (const auto& acceptor : Acceptors(resolver.Get())) {
      found.insert(acceptor);
   }
   EXPECT_EQ(found.count({"0.0.0.0", 1}), 1u);
   // A machine without IPv6 may not report the IPv6 wildcard, so it is only demanded where the
   // loopback works.
   if (HasIPv6Loopback()) {
      EXPECT_EQ(found.count({"::", 10}), 1u);
   }
   // Exhausted: nothing more from either side.
   Ref<StreamSocketObject> socket;
   EXPECT_FALSE(resolver->NextSocket(nullptr, socket));
}

TEST_F(TCPAddressResolverTest, LocalhostServersListenOnLoopbackOnly) {
   TraceIo();
   // The LAN address sits between the two loopback ones, so the filter has to step over it and
   // carry on rather than stop there.
   const std::vector<tcp::endpoint> hosts = {
       Loopback4(8182), tcp::endpoint(boost::asio::ip::make_address("192.168.7.5"), 8182),
       Loopback6(8182)};
   // The mixed case shows that the loopback rule compares the host name without regard to case.
   Ref<ScriptedResolver> server = new ScriptedResolver("LocalHost", hosts);
   server->Resolve();
   const std::vector<std::pair<std::string, int32_t>> expected = {{"127.0.0.1", 1}, {"::1", 10}};
   EXPECT_EQ(Acceptors(server.Get()), expected);
   // The skip is visible only as a trace, which is why TraceIo runs before anything is resolved.
   EXPECT_EQ(log->Count("Skip non-loopback interface address; "), 1);
   EXPECT_EQ(log->Count("address: '192.168.7.5'"), 1);

   // Other names are not filtered, and clients never are.
   Ref<ScriptedResolver> lan = new ScriptedResolver("myhost", hosts);
   lan->Resolve();
   EXPECT_EQ(Acceptors(lan.Get()).size(), 3u);
   // The scripted resolver is built passive here too. What makes this the client case is drawing
   // with NextSocket, which hands out the LAN address even for localhost.
   Ref<ScriptedResolver> client = new ScriptedResolver("localhost", hosts);
   client->Resolve();
   for (const tcp::endpoint& endpoint : hosts) {
      Ref<StreamSocketObject> socket;
      ASSERT_TRUE(client->NextSocket(nullptr, socket));
      auto* tcpSocket = dynamic_cast<TCPSocketObjectAsio*>(socket.Get());
      ASSERT_NE(tcpSocket, nullptr);
      EXPECT_EQ(tcpSocket->GetRemoteEndpoint(), endpoint);
      // Without a binding the local endpoint stays default-constructed.
      EXPECT_EQ(tcpSocket->GetLocalEndpoint(), tcp::endpoint());
   }
   Ref<StreamSocketObject> none;
   EXPECT_FALSE(client->NextSocket(nullptr, none));
   EXPECT_FALSE(none);
   // Still the one skip from the first server: neither the other host name nor the client added
   // another.
   EXPECT_EQ(log->Count("Skip non-loopback interface address; "), 1);
}

TEST_F(TCPAddressResolverTest, AllNonLoopbackLocalhostYieldsNothing) {
   TraceIo();
   Ref<ScriptedResolver> server = new ScriptedResolver(
       "localhost", {tcp::endpoint(boost::asio::ip::make_address("10.1.2.3"), 1),
                     tcp::endpoint(boost::asio::ip::make_address("fe80::1"), 1)});
   server->Resolve();
   EXPECT_TRUE(Acceptors(server.Get()).empty());
   EXPECT_EQ(log->Count("Skip non-loopback interface address; "), 2);
}

TEST_F(TCPAddressResolverTest, ClientSocketsCarryTheLocalBinding) {
   Ref<ScriptedResolver> resolver = new ScriptedResolver("h", {Loopback4(1), Loopback6(2)});
   resolver->Resolve();
   // A Unix-domain binding is a valid binding of the wrong family for a TCP resolver. The path is
   // never opened.
   Ref<LocalBindingInfoAsio> wrongKind =
       new LocalBindingInfoAsio(boost::asio::local::stream_protocol::endpoint("/x"), -1);
   Ref<StreamSocketObject> socket;
   // The throw must come before an endpoint is used up: the next call below still gets the first
   // one, port 1.
   EXPECT_THROW(resolver->NextSocket(wrongKind.Get(), socket), TypeMismatchException);
   EXPECT_FALSE(socket);

   const tcp::endpoint local(tcp::v4(), 5000);
   Ref<TCPBindingInfoAsio> binding = new TCPBindingInfoAsio(local);
   ASSERT_TRUE(resolver->NextSocket(binding.Get(), socket));
   auto* first = dynamic_cast<TCPSocketObjectAsio*>(socket.Get());
   ASSERT_NE(first, nullptr);
   EXPECT_EQ(first->GetLocalEndpoint(), local);
   EXPECT_EQ(first->GetRemoteEndpoint(), Loopback4(1));
   // The IPv4 binding is passed again although the next endpoint is IPv6; the resolver does not
   // drop endpoints whose family differs from the binding's.
   ASSERT_TRUE(resolver->NextSocket(binding.Get(), socket));
   EXPECT_EQ(dynamic_cast<TCPSocketObjectAsio*>(socket.Get())->GetRemoteEndpoint(), Loopback6(2));
}

TEST_F(TCPAddressResolverTest, FailedLookupThrowsAndLeavesNothingToHandOut) {
   // Scripts an answer next to the failure, so the final check would notice an endpoint that
   // slipped through.
   Ref<ScriptedResolver> resolver =
       new ScriptedResolver("h", {Loopback4(1)}, boost::asio::error::host_not_found);
   try {
      resolver->Resolve();
      FAIL() << "resolved";
   } catch (const boost::system::system_error& failure) {
      EXPECT_EQ(failure.code(), boost::asio::error::host_not_found);
      // Searching backwards from position 0 can only match at the very start, so this is a prefix
      // test.
      EXPECT_EQ(std::string(failure.what()).rfind("resolve: ", 0), 0u) << failure.what();
   }
   Ref<StreamSocketObject> socket;
   EXPECT_FALSE(resolver->NextSocket(nullptr, socket));
}

// The outcome of one AsyncResolve, and where it ran.
struct ResolveOutcome {
   // Guards the fields below, which the callback writes on another thread.
   std::mutex mutex;
   std::condition_variable changed;
   int calls = 0;
   boost::system::error_code error;
   std::thread::id thread;

   // The callback holds a share of the outcome, so a completion that arrives after the test gave
   // up waiting still writes to live memory.
   SocketAddressResolver::ResolveCallback Callback(std::shared_ptr<ResolveOutcome> self) {
      return [self](const boost::system::error_code& reported) {
         std::lock_guard<std::mutex> hold(self->mutex);
         ++self->calls;
         self->error = reported;
         self->thread = std::this_thread::get_id();
         self->changed.notify_all();
      };
   }
   bool Wait() {
      std::unique_lock<std::mutex> hold(mutex);
      // The predicate covers a callback that ran before the wait began; its notification would
      // otherwise be missed. Returns false when the deadline passes.
      return changed.wait_for(hold, kMustHappen, [this] { return calls > 0; });
   }
};

TEST_F(TCPAddressResolverTest, AsyncResolveCompletesOnThePool) {
   // A numeric host needs no name service and gives a single endpoint, hence the empty second draw
   // at the end.
   Ref<TCPAddressResolver> resolver = new TCPAddressResolver("127.0.0.1", 8182, false);
   auto outcome = std::make_shared<ResolveOutcome>();
   resolver->AsyncResolve(outcome->Callback(outcome));
   ASSERT_TRUE(outcome->Wait());
   EXPECT_FALSE(outcome->error);
   // The test thread belongs to the pool as well, yet the completion must not run on it, neither
   // inside AsyncResolve nor during the wait.
   EXPECT_NE(outcome->thread, std::this_thread::get_id());
   Ref<StreamSocketObject> socket;
   ASSERT_TRUE(resolver->NextSocket(nullptr, socket));
   EXPECT_EQ(dynamic_cast<TCPSocketObjectAsio*>(socket.Get())->GetRemoteEndpoint(),
             Loopback4(8182));
   EXPECT_FALSE(resolver->NextSocket(nullptr, socket));
}

TEST_F(TCPAddressResolverTest, CancelAbortsAPendingResolutionOnce) {
   // The cancel only wins while asio's resolver thread has not picked the query up; a few
   // tries see that at least once.
   bool sawAbort = false;
   // Each attempt takes a fresh resolver and outcome, and the loop ends at the first abort.
   for (int attempt = 0; attempt < 50 && !sawAbort; ++attempt) {
      Ref<TCPAddressResolver> resolver = new TCPAddressResolver("127.0.0.1", 80, false);
      auto outcome = std::make_shared<ResolveOutcome>();
      resolver->AsyncResolve(outcome->Callback(outcome));
      resolver->Cancel();
      ASSERT_TRUE(outcome->Wait());
      // Taken only after Wait, which locks the same non-recursive mutex itself.
      std::lock_guard<std::mutex> hold(outcome->mutex);
      // Whichever side wins the race, the callback has reported once.
      EXPECT_EQ(outcome->calls, 1);
      if (outcome->error == boost::asio::error::operation_aborted) {
         sawAbort = true;
         Ref<StreamSocketObject> socket;
         EXPECT_FALSE(resolver->NextSocket(nullptr, socket));
      } else {
         // The cancel came too late, so the lookup must have finished normally, without some third
         // error.
         EXPECT_FALSE(outcome->error);
      }
   }
   EXPECT_TRUE(sawAbort);
}

// Uses plain TEST without the fixture, so no pool is running for this thread. The constructor
// itself must throw, before any lookup.
TEST(TCPAddressResolverOffPoolTest, NeedsAPoolThread) {
   EXPECT_THROW(TCPAddressResolver("localhost", 80, false), WrongThreadException);
}

} // namespace
