// The HTTP client against the service on loopback and against scripted raw servers:
// responses, pooled connections, cookies, waits, terminations, the retry of a stale kept
// connection, the body limit, and AF_UNIX.
#include "pelion/http/test/HttpTestSupport.h"

#include "pelion/http/ConnectionPool.h"
#include "pelion/http/HttpStatus.h"
#include "pelion/http/UserAgent.h"
#include "pelion/net/NamedPipeServer.h"
#include "pelion/system/BlockingRegion.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/Waits.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {
using namespace Pelion;
using namespace Pelion::Http;
using namespace Pelion::Http::Testing;

class UserAgentTest : public HttpServiceTest {
protected:
   Ref<UserAgent> Client(int32_t serverPort) {
      Ref<UserAgent> agent;
      CreateUserAgent(new TCPConnectionSpecImpl("127.0.0.1", serverPort), agent);
      return agent;
   }
   static Ref<ClientResponse> Call(UserAgent* agent, const std::string& method,
                                   const std::string& path, const std::string& body = "") {
      Ref<ClientRequest> request;
      CreateClientRequest(method, path, request);
      request->SetHeader("Content-Type", "text/plain");
      request->GetBodyWriter()->Write(body.data(), static_cast<int32_t>(body.size()));
      Ref<PendingRequestItem> pending;
      agent->StartRequest(request.Get(), nullptr, pending);
      Ref<ClientResponse> response;
      agent->WaitForResponse(pending.Get(), 10000000, response);
      return response;
   }
};

TEST_F(UserAgentTest, ExchangesOverOneKeptConnectionWithCookies) {
   std::atomic<int> peers{0};
   std::mutex mutex;
   std::string lastPeer;
   std::string cookieSeen;
   handler->get = [&](Request* request, Response* response) {
      {
         std::lock_guard<std::mutex> hold(mutex);
         if (request->GetPeer() != lastPeer) ++peers;
         lastPeer = request->GetPeer();
         cookieSeen.clear();
         request->GetHeader("Cookie", cookieSeen);
      }
      if (request->GetPath() == "/login") response->SetCookie("zembla_soap_session", "abc");
      response->SetHeader("X-Test", "yes");
      response->Send(request->GetPath() == "/missing" ? 404 : 200, "body of " + request->GetUri());
   };
   StartService();
   Ref<UserAgent> agent = Client(port);
   Ref<ClientResponse> first = Call(agent.Get(), "GET", "/login?x=1");
   ASSERT_TRUE(first);
   EXPECT_EQ(first->GetStatusCode(), 200);
   EXPECT_EQ(first->GetReason(), "OK");
   std::string value;
   EXPECT_TRUE(first->GetHeader("x-test", value));
   EXPECT_EQ(value, "yes");
   char buffer[64];
   int32_t got = first->GetBody()->Read(buffer, sizeof buffer);
   EXPECT_EQ(std::string(buffer, static_cast<size_t>(got)), "body of /login?x=1");
   EXPECT_EQ(first->GetBody()->Read(buffer, sizeof buffer), -1);
   EXPECT_TRUE(agent->GetCookieStore()->GetCookie("zembla_soap_session", value));
   EXPECT_EQ(value, "abc");
   Ref<ClientResponse> second = Call(agent.Get(), "GET", "/missing");
   EXPECT_EQ(second->GetStatusCode(), 404);
   EXPECT_EQ(second->GetReason(), "Not Found");
   {
      std::lock_guard<std::mutex> hold(mutex);
      EXPECT_EQ(cookieSeen, "zembla_soap_session=abc");
   }
   EXPECT_EQ(peers.load(), 1);
   // The default pool reports to the process statistics.
   PathBuilder stats;
   GetDefaultConnectionPool()->ReportStats(stats);
   ASSERT_EQ(stats.samples.size(), 3u);
   EXPECT_EQ(stats.samples[0].rfind("/HttpConnectionPool/IdleConnections=", 0), 0u);
   EXPECT_EQ(stats.samples[1].rfind("/HttpConnectionPool/ConnectionsCreated=", 0), 0u);
   EXPECT_NE(stats.samples[2], "/HttpConnectionPool/ConnectionsReused=0");
   // A sibling on a read-only view sends the cookie and never changes it.
   Ref<UserAgent> sibling;
   agent->CreateSibling(new CookieStoreReadOnlyProxy(agent->GetCookieStore()), sibling);
   handler->get = [](Request*, Response* response) {
      response->SetCookie("zembla_soap_session", "changed");
      response->Send(200, "");
   };
   Call(sibling.Get(), "GET", "/");
   EXPECT_TRUE(agent->GetCookieStore()->GetCookie("zembla_soap_session", value));
   EXPECT_EQ(value, "abc");
   agent->CloseIdleConnections();
}

TEST_F(UserAgentTest, WaitTimesOutAndTerminationReachesWaiterAndCompletion) {
   // Shared: handlers still waking from the gate may outlive the test body.
   // Blocks the handler until the test opens it.
   auto gate = std::make_shared<KelTest::ThreadTestFlag>();
   handler->get = [gate](Request*, Response* response) {
      gate->WaitFor();
      response->Send(200, "late");
   };
   StartService();
   Ref<UserAgent> agent = Client(port);
   Ref<ClientRequest> request;
   CreateClientRequest("GET", "/slow", request);
   Ref<PendingRequestItem> pending;
   agent->StartRequest(request.Get(), nullptr, pending);
   Ref<ClientResponse> response;
   EXPECT_THROW(agent->WaitForResponse(pending.Get(), 50000, response), TimeoutException);

   std::mutex mutex;
   std::string seen;
   std::atomic<bool> called{false};
   // The completion holds something of its caller's, as a caller's completion does; once it ran
   // the request lets it go, though the caller still holds the request.
   auto callerState = std::make_shared<int>(0);
   std::weak_ptr<int> callerAlive = callerState;
   agent->StartRequest(
       request.Get(),
       [&, callerState](Exception* error, ClientResponse* got, PendingRequestItem*) {
          std::lock_guard<std::mutex> hold(mutex);
          seen = error != nullptr ? error->what() : (got != nullptr ? "response" : "nothing");
          called = true;
       },
       pending);
   callerState.reset();
   pending->Terminate(nullptr);
   pending->Terminate(nullptr);
   EXPECT_THROW(agent->WaitForResponse(pending.Get(), 1000000, response), CanceledException);
   ASSERT_TRUE(KelTest::WaitUntil([&] { return called.load(); }));
   {
      std::lock_guard<std::mutex> hold(mutex);
      EXPECT_EQ(seen, "Operation was canceled");
   }
   EXPECT_TRUE(KelTest::WaitUntil([&] { return callerAlive.expired(); }));
   agent->StartRequest(request.Get(), nullptr, pending);
   NotFoundException reason("gone");
   pending->Terminate(&reason);
   EXPECT_THROW(agent->WaitForResponse(pending.Get(), 1000000, response), NotFoundException);
   gate->Raise();
   // A terminated request may still be connecting; once a later one went through, every
   // connect has completed and no request runs into the pool's shutdown.
   EXPECT_EQ(Call(agent.Get(), "GET", "/after")->GetBodyText(), "late");
}

TEST_F(UserAgentTest, AStaleKeptConnectionIsReplacedOnceAndHugeBodiesAreRefused) {
   ScriptedServer server;
   std::thread script([&] {
      int first = server.Accept();
      ScriptedServer::ReadHead(first);
      ScriptedServer::Send(first, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na");
      // The kept connection dies before the next request is answered.
      ScriptedServer::ReadHead(first);
      close(first);
      int second = server.Accept();
      ScriptedServer::ReadHead(second);
      ScriptedServer::Send(second, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nb");
      ScriptedServer::ReadHead(second);
      ScriptedServer::Send(second, "HTTP/1.1 200 OK\r\nContent-Length: 300000000\r\n\r\n");
      ScriptedServer::ReadHead(second);
      close(second);
   });
   Ref<UserAgent> agent = Client(server.port);
   EXPECT_EQ(Call(agent.Get(), "GET", "/1")->GetBodyText(), "a");
   EXPECT_EQ(Call(agent.Get(), "GET", "/2")->GetBodyText(), "b");
   try {
      Call(agent.Get(), "GET", "/3");
      ADD_FAILURE() << "huge body accepted";
   } catch (const IOException& e) {
      EXPECT_STREQ(e.what(), "IO error: Response body over 256 MiB refused");
   }
   script.join();
   // A fresh connection that fails before an answer is not tried again.
   agent->CloseIdleConnections();
   std::thread refuse([&] {
      int connection = server.Accept();
      ScriptedServer::ReadHead(connection);
      close(connection);
   });
   EXPECT_THROW(Call(agent.Get(), "GET", "/4"), IOException);
   refuse.join();
   EXPECT_FALSE(server.HasWaitingConnection());
}

TEST_F(UserAgentTest, WhenTheReplacementKeptConnectionIsStaleTooTheRequestFails) {
   ScriptedServer server;
   // Two requests at once leave two kept connections, which the server then closes.
   std::thread script([&] {
      int first = server.Accept();
      int second = server.Accept();
      for (int connection : {first, second}) {
         ScriptedServer::ReadHead(connection);
      }
      for (int connection : {first, second}) {
         ScriptedServer::Send(connection, "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na");
         close(connection);
      }
   });
   Ref<UserAgent> agent = Client(server.port);
   std::vector<Ref<PendingRequestItem>> pending(2);
   for (Ref<PendingRequestItem>& item : pending) {
      Ref<ClientRequest> request;
      CreateClientRequest("GET", "/kept", request);
      agent->StartRequest(request.Get(), nullptr, item);
   }
   for (Ref<PendingRequestItem>& item : pending) {
      Ref<ClientResponse> response;
      agent->WaitForResponse(item.Get(), 10000000, response);
      EXPECT_EQ(response->GetBodyText(), "a");
   }
   script.join();
   // The first kept connection fails before an answer, and so does its replacement: the
   // request fails at once rather than waiting out its time-out, and connects no third time.
   EXPECT_THROW(Call(agent.Get(), "GET", "/stale"), IOException);
   EXPECT_FALSE(server.HasWaitingConnection());
}

TEST_F(UserAgentTest, AnAnswerThatComesBeforeTheWholeBodyIsDelivered) {
   // The server answers once it has the head, then reads the body. A kept connection serves the
   // next request once the body went out; a closed one is not used again.
   for (bool keep : {true, false}) {
      SCOPED_TRACE(keep ? "kept" : "closed");
      ScriptedServer server;
      const std::string body(4 * 1024 * 1024, 'x');
      std::thread script([&] {
         int connection = server.Accept();
         std::string head = ScriptedServer::ReadHead(connection);
         ScriptedServer::Send(connection, std::string("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n") +
                                              (keep ? "" : "Connection: close\r\n") + "\r\nearly");
         size_t got = head.size() - (head.find("\r\n\r\n") + 4);
         char buffer[65536];
         ssize_t count = 1;
         // Never past the body: the kept connection's next request may already follow it.
         while (got < body.size() && count > 0) {
            count = recv(connection, buffer, std::min(sizeof buffer, body.size() - got), 0);
            got += count > 0 ? static_cast<size_t>(count) : 0;
         }
         if (keep) {
            ScriptedServer::ReadHead(connection);
            ScriptedServer::Send(connection, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext");
         }
         close(connection);
      });
      Ref<UserAgent> agent = Client(server.port);
      EXPECT_EQ(Call(agent.Get(), "POST", "/upload", body)->GetBodyText(), "early");
      if (keep) {
         EXPECT_EQ(Call(agent.Get(), "GET", "/next")->GetBodyText(), "next");
      }
      script.join();
      agent->CloseIdleConnections();
   }
}

// The client and the service on one pool with two task threads, as the agent runs them.
class UserAgentSharedPoolTest : public UserAgentTest {
protected:
   void SetUp() override {
      settings->SetInt("TaskMin", 2);
      settings->SetInt("TaskMax", 2);
      UserAgentTest::SetUp();
   }
};

TEST_F(UserAgentSharedPoolTest, MoreRequestsAtOnceThanTaskThreadsAllComplete) {
   // Each answer needs a task thread of the pool the requests wait on.
   handler->get = [](Request* request, Response* response) {
      response->Send(200, "answer to " + request->GetPath());
   };
   StartService();
   Ref<UserAgent> agent = Client(port);
   constexpr int kRequests = 8;
   std::atomic<int> completions{0};
   UserAgent::Completion done = [&](Exception*, ClientResponse*, PendingRequestItem*) {
      ++completions;
   };
   std::vector<Ref<PendingRequestItem>> pending(kRequests);
   for (int i = 0; i < kRequests; ++i) {
      Ref<ClientRequest> request;
      CreateClientRequest("GET", "/" + std::to_string(i), request);
      agent->StartRequest(request.Get(), done, pending[static_cast<size_t>(i)]);
   }
   for (int i = 0; i < kRequests; ++i) {
      Ref<ClientResponse> response;
      agent->WaitForResponse(pending[static_cast<size_t>(i)].Get(), 5000000, response);
      EXPECT_EQ(response->GetBodyText(), "answer to /" + std::to_string(i));
   }
   ASSERT_TRUE(KelTest::WaitUntil([&] { return completions.load() == kRequests; }));
}

TEST_F(UserAgentTest, AWaitThatWouldTakeThePoolsLastFreeThreadIsRefusedAndEndsTheRequest) {
   handler->get = [](Request*, Response* response) { response->Send(200, "answer"); };
   StartService();
   // The client's pool may have two threads, and one waits in a blocking region.
   settings->SetInt("IoMin", 0);
   settings->SetInt("IoMax", 1);
   settings->SetInt("TaskMin", 1);
   settings->SetInt("TaskMax", 1);
   System::ThreadPool* small = StartPool();
   auto held = std::make_shared<KelTest::ThreadTestFlag>();
   auto release = std::make_shared<KelTest::ThreadTestFlag>();
   auto left = std::make_shared<KelTest::ThreadTestFlag>();
   small->QueueWork([small, held, release, left] {
      {
         System::BlockingRegion holding("holding", small);
         held->Raise();
         EXPECT_TRUE(release->WaitFor());
      }
      left->Raise();
   });
   ASSERT_TRUE(held->WaitFor());
   Ref<UserAgent> agent = Client(port);
   // Two waits for the one request: the refusal, then the request's end, which is the same.
   auto waits = std::make_shared<KelTest::RecordedValues<std::string>>();
   auto requestOnItem = [agent, waits] {
      Ref<ClientRequest> request;
      CreateClientRequest("GET", "/", request);
      Ref<PendingRequestItem> pending;
      agent->StartRequest(request.Get(), nullptr, pending);
      for (int i = 0; i < 2; ++i) {
         try {
            Ref<ClientResponse> response;
            agent->WaitForResponse(pending.Get(), 10000000, response);
            waits->Add(response->GetBodyText());
         } catch (const System::BlockingCallRefusedException& e) {
            waits->Add(e.what());
         }
      }
   };
   small->QueueWork(requestOnItem);
   ASSERT_TRUE(waits->WaitFor(2));
   EXPECT_EQ(waits->At(0).rfind("Blocking call refused: waiting for the response of 127.0.0.1:" +
                                    std::to_string(port) + " would block the last free thread",
                                0),
             0u)
       << waits->At(0);
   EXPECT_EQ(waits->At(1), waits->At(0));
   // With the other thread free again the same request goes through.
   release->Raise();
   ASSERT_TRUE(left->WaitFor());
   small->QueueWork(requestOnItem);
   ASSERT_TRUE(waits->WaitFor(4));
   EXPECT_EQ(waits->At(2), "answer");
   EXPECT_EQ(waits->At(3), "answer");
   agent->CloseIdleConnections();
}

TEST_F(UserAgentTest, ReachesAServiceOnAnAfUnixPath) {
   handler->post = [](Request* request, Response* response) {
      response->Send(200, "echo " + ReadAll(request));
   };
   KelTest::ScratchDirectory scratch;
   const std::string path = scratch.Path() + "/http.sock";
   Ref<System::NamedPipeServer> socket;
   System::GetSystemFactory()->CreateLocalServerSocket(path, 0, socket);
   CreateHttpSvc(socket.Get(), Service::GetDefaultLogger(), GetDefaultHttpSvcOptions(), service);
   service->SetRequestHandler(handler.Get());
   service->Start();
   Ref<UserAgent> agent;
   CreateUserAgent(new NamedPipeConnectionSpecImpl(path, 0), agent);
   EXPECT_EQ(Call(agent.Get(), "POST", "/p", "over the pipe")->GetBodyText(), "echo over the pipe");
}

} // namespace
