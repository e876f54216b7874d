// The HTTP service on loopback: status lines and headers, keep-alive, bodies, handlers by path,
// refusals, time-outs and deferred completion, against a raw client and against curl.
#include "pelion/http/test/HttpTestSupport.h"

#include "pelion/core/Exception.h"
#include "pelion/http/HttpStatus.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/LoopbackPort.h"
#include "testsupport/Waits.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace {
using namespace Pelion;
using namespace Pelion::Http;
using namespace Pelion::Http::Testing;
namespace http = boost::beast::http;

// Installs echoing defaults for GET and POST. Tests that need other behaviour replace
// handler->get, handler->post or handler itself before they call StartService, so no request can
// meet a half-changed handler.
class HttpSvcTest : public HttpServiceTest {
protected:
   void SetUp() override {
      HttpServiceTest::SetUp();
      // Echoes path and URI separately so that a test can see the query split off: for /a/b?x=1
      // the text is "path=/a/b uri=/a/b?x=1". It goes through Write and Complete, while the POST
      // handler uses the one-call Send, so both ways of answering are exercised.
      handler->get = [](Request* request, Response* response) {
         response->SetContentType("text/plain", "utf-8");
         std::string text = "path=" + request->GetPath() + " uri=" + request->GetUri();
         response->Write(text.data(), static_cast<int32_t>(text.size()));
         response->Complete();
      };
      handler->post = [](Request* request, Response* response) {
         // The body is read to its end before the answer is sent, and the "got:" prefix makes an
         // empty body still give a visible answer.
         response->Send(200, "got:" + ReadAll(request));
      };
   }
};

TEST_F(HttpSvcTest, AnswersWithStatusSecurityHeadersAndKeepsTheConnection) {
   StartService();
   // All four requests of this test travel over this one connection, so each later answer also
   // proves that the earlier exchange left it usable.
   RawClient client(port);
   client.Send("GET /a/b?x=1 HTTP/1.1\r\nHost: h\r\n\r\n");
   std::string raw;
   auto first = client.ReadResponse(&raw);
   ASSERT_TRUE(first);
   // rfind with position 0 can match only at the very start, which makes this a "starts with"
   // check; a status line found elsewhere would give npos.
   EXPECT_EQ(raw.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << raw;
   EXPECT_EQ(first->body(), "path=/a/b uri=/a/b?x=1");
   EXPECT_EQ((*first)["Content-Type"], "text/plain; charset=utf-8");
   EXPECT_EQ((*first)["X-Frame-Options"], "DENY");
   EXPECT_EQ((*first)["X-Content-Type-Options"], "nosniff");
   EXPECT_EQ((*first)["Cache-Control"], "no-store");
   EXPECT_EQ((*first)["Referrer-Policy"], "no-referrer");
   // The service is spoken to over plain HTTP here, where this header must not appear at all;
   // count tells an absent header from an empty one.
   EXPECT_EQ(first->count("Strict-Transport-Security"), 0u);
   EXPECT_TRUE(first->keep_alive());
   // Two requests in one send: answered in order on the same connection.
   client.Send("GET /c HTTP/1.1\r\nHost: h\r\n\r\nPOST /d HTTP/1.1\r\nHost: h\r\n"
               "Content-Length: 3\r\n\r\nabc");
   auto second = client.ReadResponse();
   auto third = client.ReadResponse();
   ASSERT_TRUE(second && third);
   EXPECT_EQ(second->body(), "path=/c uri=/c");
   EXPECT_EQ(third->body(), "got:abc");
   // Send was called without SetContentType before it, so this is the default type, with no
   // charset added, unlike the GET answer above.
   EXPECT_EQ((*third)["Content-Type"], "text/plain");
   // HTTP/1.0 without keep-alive: the server closes after the answer.
   client.Send("GET /e HTTP/1.0\r\n\r\n");
   auto last = client.ReadResponse();
   ASSERT_TRUE(last);
   EXPECT_FALSE(last->keep_alive());
   EXPECT_TRUE(client.PeerClosed());
}

TEST_F(HttpSvcTest, ChunkedBodiesAndContinueReachTheReader) {
   StartService();
   RawClient client(port);
   // Chunk sizes are hexadecimal: "3" with an ignored extension brings abc, "10" brings 16 bytes,
   // and "0" ends the body with a trailer behind it. The reader must see just the 19 data bytes,
   // without sizes, extension or trailer.
   client.Send("POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
               "3;ext=1\r\nabc\r\n10\r\n0123456789abcdef\r\n0\r\nTrailer: x\r\n\r\n");
   auto chunked = client.ReadResponse();
   ASSERT_TRUE(chunked);
   EXPECT_EQ(chunked->body(), "got:abc0123456789abcdef");
   client.Send("POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\n"
               "Expect: 100-continue\r\n\r\n");
   // Only the head has been sent so far, so the interim answer must come on its own. The test
   // sends the four body bytes after it, and the final answer follows those.
   EXPECT_EQ(client.Receive(), "HTTP/1.1 100 Continue\r\n\r\n");
   client.Send("wxyz");
   auto continued = client.ReadResponse();
   ASSERT_TRUE(continued);
   EXPECT_EQ(continued->body(), "got:wxyz");
   // A broken chunk size ends the exchange with 400 and the connection.
   client.Send("POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
   auto broken = client.ReadResponse();
   ASSERT_TRUE(broken);
   EXPECT_EQ(broken->result_int(), 400);
   // Once a chunk size cannot be read, nobody can tell where the body ends and the next request
   // begins, so the connection cannot be used again.
   EXPECT_TRUE(client.PeerClosed());
}

// The broken body of a pipelined request fails while the kept-alive answer before it is still
// being written (the client reads nothing until then): that answer, then the 400, then the close.
// The handler's own answer after its failed read is refused.
TEST_F(HttpSvcTest, ABrokenBodyBehindAnAnswerInFlightStillGetsItsRefusal) {
   // Far more than socket buffers usually hold, so the write of the first answer stays unfinished
   // while the client is not reading.
   const std::string big(16 * 1024 * 1024, 'b');
   handler->get = [&](Request*, Response* response) { response->Send(200, big); };
   KelTest::ThreadTestFlag answered;
   std::string refusal;
   handler->post = [&](Request* request, Response* response) {
      // ReadAll has to return here even though the read fails: if the exception left the handler
      // at this point, answered would not be raised and the test would wait in vain.
      std::string body = ReadAll(request);
      try {
         response->Send(200, "got:" + body);
      } catch (const Exception& e) {
         refusal = e.what();
      }
      // Raised after refusal was written, and the test looks at refusal only after waiting for
      // this flag, which is why the string has no lock of its own.
      answered.Raise();
   };
   StartService();
   RawClient client(port);
   // Both requests go out in one send, so the bad chunk size is already on its way to the server
   // while the big answer is being written.
   client.Send("GET /big HTTP/1.1\r\nHost: h\r\n\r\n"
               "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
   // This wait must stay ahead of the first ReadResponse. Reading earlier would drain the big
   // answer, and the failure would no longer fall into the time when it is in flight.
   ASSERT_TRUE(answered.WaitFor(KelTest::kMustHappen));
   EXPECT_EQ(refusal, "IO error: Cannot complete -- response is in error state");
   auto first = client.ReadResponse();
   ASSERT_TRUE(first);
   // Comparing the sizes is enough to show that the answer was not cut short, and a mismatch does
   // not print 16 MiB.
   EXPECT_EQ(first->body().size(), big.size());
   auto broken = client.ReadResponse();
   ASSERT_TRUE(broken);
   EXPECT_EQ(broken->result_int(), 400);
   EXPECT_TRUE(client.PeerClosed());
}

TEST_F(HttpSvcTest, RefusesHugeHeadersBadUtf8AndBadRequests) {
   StartService();
   struct Case {
      std::string request;
      int status;
      std::string body;
   };
   // The 70 KiB header exceeds the limit for a head and gives 431. In the second case 0xC3 opens a
   // two-byte sequence but 0x28 is no continuation byte; in the third, 0xFF and 0xFE never occur
   // in UTF-8. Only the encoding errors carry a text in the body.
   const Case kCases[] = {
       {"GET / HTTP/1.1\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n", 431, ""},
       {"GET /\xc3\x28 HTTP/1.1\r\nHost: h\r\n\r\n", 400, "Invalid UTF-8"},
       {"GET / HTTP/1.1\r\nX-Name: \xff\xfe\r\n\r\n", 400, "Invalid UTF-8"},
       {"NOT A REQUEST\r\n\r\n", 400, ""},
   };
   for (const Case& c : kCases) {
      SCOPED_TRACE(c.status);
      // A new connection for each case, because every refusal in the table ends with the server
      // closing its side.
      RawClient client(port);
      client.Send(c.request);
      auto response = client.ReadResponse();
      ASSERT_TRUE(response);
      EXPECT_EQ(response->result_int(), c.status);
      EXPECT_EQ(response->body(), c.body);
      EXPECT_TRUE(client.PeerClosed());
   }
}

// A body whose framing the server could read otherwise than a proxy before it would let the
// bytes after the head pass as a request of their own: refused, and the connection closed.
TEST_F(HttpSvcTest, AmbiguousFramingIsRefusedAndNothingBehindItIsServed) {
   StartService();
   // A complete, valid request of 35 bytes. A server that took the body before it as empty would
   // find this next on the connection and answer it.
   const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n";
   const std::string length = std::to_string(smuggled.size());
   std::ostringstream chunkSize;
   // The chunk size must be written in hexadecimal: 35 bytes become "23". The decimal digits "35"
   // would announce 53 bytes and spoil even the sound case.
   chunkSize << std::hex << smuggled.size();
   const std::string chunked = chunkSize.str() + "\r\n" + smuggled + "\r\n0\r\n\r\n";
   struct Case {
      std::string framing;
      std::string body;
      int status;
   };
   // The refused framings are an unknown coding, chunked not in last place (in one field or spread
   // over two), identity beside a length, chunked beside a length, and two lengths that differ, 3
   // and 35. Each leaves open where the body ends.
   const Case kCases[] = {
       {"Transfer-Encoding: xchunked\r\n", smuggled, 400},
       {"Transfer-Encoding: chunked, xgzip\r\n", smuggled, 400},
       {"Transfer-Encoding: chunked\r\nTransfer-Encoding: xgzip\r\n", chunked, 400},
       {"Transfer-Encoding: identity\r\nContent-Length: " + length + "\r\n", smuggled, 400},
       {"Content-Length: 3\r\nTransfer-Encoding: chunked\r\n", chunked, 400},
       {"Content-Length: 3\r\nContent-Length: " + length + "\r\n", smuggled, 400},
       // Sound framings: the same bytes are the body, and the connection stays.
       {"Transfer-Encoding: CHUNKED\r\n", chunked, 200},
       {"Content-Length: " + length + "\r\n", smuggled, 200},
   };
   for (const Case& c : kCases) {
      SCOPED_TRACE(c.framing);
      RawClient client(port);
      client.Send("POST /p HTTP/1.1\r\nHost: h\r\n" + c.framing + "\r\n" + c.body);
      auto response = client.ReadResponse();
      ASSERT_TRUE(response);
      EXPECT_EQ(response->result_int(), c.status);
      if (c.status != 200) {
         // Closing is what keeps the unread bytes behind the head from being parsed as the next
         // request.
         EXPECT_TRUE(client.PeerClosed());
         continue;
      }
      EXPECT_EQ(response->body(), "got:" + smuggled);
      // Shows that the body was consumed to its exact end: bytes left over would be read ahead of
      // this request, and the answer would not be the one for /next.
      client.Send("GET /next HTTP/1.1\r\nHost: h\r\n\r\n");
      auto next = client.ReadResponse();
      ASSERT_TRUE(next);
      EXPECT_EQ(next->body(), "path=/next uri=/next");
   }
}

TEST_F(HttpSvcTest, HandlersByPathAndTheRefusingDefaults) {
   Ref<FunctionHandler> sdk = new FunctionHandler();
   sdk->get = [](Request* request, Response* response) {
      response->Send(200, "sdk " + request->GetPath());
   };
   service = nullptr;
   StartService();
   // A running service must refuse a change of its main handler, and this one was started by
   // StartService.
   EXPECT_THROW(service->SetRequestHandler(sdk.Get()), AlreadyInitializedException);
   // The rest of the test needs a service that has no handler yet, so this one is stopped and
   // another is built by hand on its own socket.
   service->Stop();
   Ref<System::TCPServerSocket> socket;
   System::GetSystemFactory()->CreateTCPServerSocket(socket);
   // Stored in the fixture's port, so that the RawClient below connects to the new service and not
   // to the stopped one.
   port = KelTest::FreeLoopbackPort();
   socket->Bind("127.0.0.1", port);
   CreateHttpSvc(socket.Get(), Service::GetDefaultLogger(), GetDefaultHttpSvcOptions(), service);
   try {
      service->Start();
      // Reached only if Start did not throw. The try block is used because the message is checked
      // as well as the type.
      ADD_FAILURE() << "started without handler";
   } catch (const NotInitializedException& e) {
      EXPECT_STREQ(e.what(), "No RequestHandler has been set");
   }
   // The same service object is used again, so the refused Start must have left it in a state in
   // which handlers can be set and a second Start succeeds.
   service->SetRequestHandler(handler.Get());
   service->AddRequestHandler("/sdk", sdk.Get());
   service->Start();
   struct Case {
      const char* request;
      int status;
      const char* body;
   };
   // The prefix /sdk matches whole path segments: /sdk and /sdk/x go to the sdk handler, while
   // /sdkx falls to the main one. DELETE, PUT and HEAD, which the handlers do not implement, get
   // 400, and PATCH gets 501.
   const Case kCases[] = {
       {"GET /sdk HTTP/1.1\r\n\r\n", 200, "sdk /sdk"},
       {"GET /sdk/x HTTP/1.1\r\n\r\n", 200, "sdk /sdk/x"},
       {"GET /sdkx HTTP/1.1\r\n\r\n", 200, "path=/sdkx uri=/sdkx"},
       {"DELETE /sdk HTTP/1.1\r\n\r\n", 400, ""},
       {"PUT /x HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 400, ""},
       {"HEAD /x HTTP/1.1\r\n\r\n", 400, ""},
       {"PATCH /x HTTP/1.1\r\n\r\n", 501, ""},
   };
   // One connection for the whole table: unlike broken framing, an unsupported method must not
   // close it, or the next case would get no answer.
   RawClient client(port);
   for (const Case& c : kCases) {
      SCOPED_TRACE(c.request);
      client.Send(c.request);
      std::string raw;
      auto response = client.ReadResponse(&raw);
      if (std::string(c.request).rfind("HEAD", 0) == 0) {
         // The parser of a HEAD answer expects no body; the status line is enough here.
         EXPECT_EQ(raw.rfind("HTTP/1.1 400 Bad Request", 0), 0u) << raw;
         continue;
      }
      ASSERT_TRUE(response);
      EXPECT_EQ(response->result_int(), c.status);
      EXPECT_EQ(response->body(), c.body);
   }
   // The client's port follows the colon in the log line and differs from run to run, so the
   // expected text stops before it.
   EXPECT_TRUE(log->WaitFor("UnimplementedRequestHandler: HTTP method DELETE not supported for "
                            "URI /sdk. Request from 127.0.0.1:"));
}

TEST_F(HttpSvcTest, AHandlerCompletesItsResponseFromAnotherThread) {
   std::mutex mutex;
   // The handler returns without answering; this reference keeps the response alive until the
   // other thread completes it.
   Ref<Response> parked;
   std::atomic<bool> returned{false};
   handler->get = [&](Request*, Response* response) {
      std::lock_guard<std::mutex> hold(mutex);
      parked = response;
      // Set while the mutex is still held, so the completing thread may start early but cannot
      // touch parked before the handler's lock is released at its end.
      returned = true;
   };
   StartService();
   RawClient client(port);
   client.Send("GET /later HTTP/1.1\r\n\r\n");
   ASSERT_TRUE(KelTest::WaitUntil([&] { return returned.load(); }));
   std::thread completer([&] {
      std::lock_guard<std::mutex> hold(mutex);
      parked->Write("late", 4);
      parked->Complete();
      // A second Complete must do nothing: it may neither throw on this thread nor add to the
      // answer, whose body stays "late".
      parked->Complete();
   });
   completer.join();
   auto response = client.ReadResponse();
   ASSERT_TRUE(response);
   EXPECT_EQ(response->body(), "late");
   parked = nullptr;
}

TEST_F(HttpSvcTest, ResetAndErrorsAfterBytesWentOut) {
   std::mutex mutex;
   std::string outcome;
   std::atomic<bool> done{false};
   handler->get = [&](Request*, Response* response) {
      std::string seen;
      // These bytes are still buffered, so the Reset after them discards them without a trace;
      // "part" must not appear in the body.
      response->Write("part", 4);
      response->Reset();
      response->Write("head", 4);
      // From here on the head of the answer is out. Its length was not known at that moment, which
      // is why the client sees a chunked answer.
      response->Flush();
      try {
         response->Reset();
      } catch (const IOException& e) {
         seen = e.what();
      }
      try {
         // An error answer would have to replace what was already sent, so it fails with the same
         // message as Reset. Both messages are joined by "|" to check them in one string.
         response->SendError(500);
      } catch (const IOException& e) {
         seen += "|" + std::string(e.what());
      }
      // The two refused calls must leave the response usable: this write and Complete still finish
      // the body as "headtail".
      response->Write("tail", 4);
      response->Complete();
      std::lock_guard<std::mutex> hold(mutex);
      outcome = seen;
      done = true;
   };
   StartService();
   RawClient client(port);
   client.Send("GET / HTTP/1.1\r\n\r\n");
   auto response = client.ReadResponse();
   ASSERT_TRUE(response);
   EXPECT_TRUE(response->chunked());
   EXPECT_EQ(response->body(), "headtail");
   // The client can have the whole answer before the handler stores outcome, because Complete runs
   // first. The test therefore waits for done, which is set last.
   ASSERT_TRUE(KelTest::WaitUntil([&] { return done.load(); }));
   EXPECT_EQ(outcome, "IO error: Data already transmitted; cannot reset.|"
                      "IO error: Data already transmitted; cannot reset.");
}

TEST_F(HttpSvcTest, AReasonOfTheCallersReplacesTheTablesText) {
   std::atomic<bool> refused{false};
   handler->get = [&](Request* request, Response* response) {
      if (request->GetPath() == "/bad") {
         try {
            // The CR LF inside the reason would end the status line and turn the rest into a
            // header. The call must throw before anything is sent, or the 500 sent from the catch
            // block could not go out.
            response->SendWithReason(403, "Forbidden\r\nX-Injected: 1", "");
         } catch (const InvalidArgumentException&) {
            refused = true;
            response->SendError(500);
         }
         return;
      }
      // An empty charset must leave the parameter out altogether: the check below wants the line
      // to end right after text/html.
      response->SetContentType("text/html", "");
      response->SendWithReason(403, "Forbidden: Possible Cross-Site Request Forgery", "<p>no</p>");
   };
   StartService();
   std::string out;
   ASSERT_EQ(RunCommand("curl -s -i " + Url("/x"), out), 0);
   EXPECT_EQ(out.rfind("HTTP/1.1 403 Forbidden: Possible Cross-Site Request Forgery\r\n", 0), 0u)
       << out;
   EXPECT_NE(out.find("Content-Type: text/html\r\n"), std::string::npos) << out;
   EXPECT_NE(out.find("\r\n\r\n<p>no</p>"), std::string::npos) << out;
   // Cleared between runs, so that the checks below cannot be satisfied or upset by text from the
   // first answer.
   out.clear();
   ASSERT_EQ(RunCommand("curl -s -i " + Url("/bad"), out), 0);
   EXPECT_TRUE(refused.load());
   EXPECT_EQ(out.rfind("HTTP/1.1 500 Internal Server Error\r\n", 0), 0u) << out;
   EXPECT_EQ(out.find("X-Injected"), std::string::npos) << out;
}

TEST_F(HttpSvcTest, RedirectBasicAuthAndErrorStatusOverCurl) {
   handler->get = [](Request* request, Response* response) {
      std::string user;
      std::string password;
      if (request->GetPath() == "/moved") {
         response->Redirect("/elsewhere");
      } else if (!request->GetBasicAuthCredentials(user, password)) {
         response->RequestBasicAuth("kel");
      } else if (password != "pa:ss") {
         response->SendError(403);
      } else {
         response->Send(200, "hello " + user);
      }
   };
   // Set before the service starts: curl, not this thread, orders the requests.
   handler->post = [](Request* request, Response* response) {
      response->Send(200, std::to_string(ReadAll(request).size()));
   };
   StartService();
   std::string out;
   ASSERT_EQ(RunCommand("curl -s -i " + Url("/moved"), out), 0);
   EXPECT_EQ(out.rfind("HTTP/1.1 303 See Other\r\n", 0), 0u) << out;
   EXPECT_NE(out.find("Location: /elsewhere\r\n"), std::string::npos) << out;
   out.clear();
   ASSERT_EQ(RunCommand("curl -s -i " + Url("/private"), out), 0);
   EXPECT_EQ(out.rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u) << out;
   EXPECT_NE(out.find("WWW-Authenticate: Basic realm=\"kel\"\r\n"), std::string::npos) << out;
   out.clear();
   // The user name ends at the first colon, and the password keeps the others: "ann:pa:ss" is user
   // ann with password pa:ss. Splitting at the last colon would refuse this login.
   ASSERT_EQ(RunCommand("curl -s -u 'ann:pa:ss' " + Url("/private"), out), 0);
   EXPECT_EQ(out, "hello ann");
   out.clear();
   // curl exits with 0 for error statuses too, as long as it is not told otherwise, so the status
   // is printed with -w and compared as text.
   ASSERT_EQ(RunCommand("curl -s -o /dev/null -w '%{http_code}' -u ann:wrong " + Url("/p"), out),
             0);
   EXPECT_EQ(out, "403");
   // Two URLs in one curl run share the kept-alive connection; a chunked upload arrives whole.
   out.clear();
   // The note on the reused connection is part of the -v output, which curl writes to stderr; 2>&1
   // brings it into out.
   ASSERT_EQ(RunCommand("curl -s -v -u 'ann:pa:ss' " + Url("/1") + " " + Url("/2") + " 2>&1", out),
             0);
   EXPECT_NE(out.find("Re-using existing connection"), std::string::npos) << out;
   out.clear();
   // The handler answers with the number of bytes it read, so a lost or doubled chunk shows as a
   // number other than 200000.
   ASSERT_EQ(RunCommand("head -c 200000 /dev/zero | curl -s -H 'Transfer-Encoding: chunked' "
                        "--data-binary @- " +
                            Url("/up"),
                        out),
             0);
   EXPECT_EQ(out, "200000");
}

// Takes bodies of at most 8 bytes.
class SmallBodies : public FunctionHandler {
public:
   bool GetMaxBodySize(const Request*, int64_t& out) override {
      out = 8;
      return true;
   }
};

TEST_F(HttpSvcTest, TheHandlersBodyLimitRefusesLongerBodies) {
   Ref<SmallBodies> small = new SmallBodies();
   // Copied before handler is replaced on the next line; afterwards handler would name the new
   // object, whose post is still unset.
   small->post = handler->post;
   handler = small;
   StartService();
   struct Case {
      std::string request;
      int status;
      std::string body;
   };
   // The limit is inclusive: 8 bytes pass and 9 do not. With Content-Length: 9 the excess is known
   // from the head and gives 413. A chunked head names no length, so the excess shows only while
   // the body is read, and the answer is 400.
   const Case kCases[] = {
       {"POST / HTTP/1.1\r\nContent-Length: 8\r\n\r\n12345678", 200, "got:12345678"},
       {"POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\n123456789", 413, ""},
       {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n9\r\n123456789\r\n0\r\n\r\n", 400,
        ""},
   };
   for (const Case& c : kCases) {
      SCOPED_TRACE(c.status);
      RawClient client(port);
      client.Send(c.request);
      auto response = client.ReadResponse();
      ASSERT_TRUE(response);
      EXPECT_EQ(response->result_int(), c.status);
      if (c.status == 200) {
         EXPECT_EQ(response->body(), c.body);
      } else {
         EXPECT_TRUE(client.PeerClosed());
      }
   }
}

// Each client of one service follows its script on the same clock: half heads, whole
// requests, silence. A head is due within the head time-out from its first byte whatever the
// idle time-out and whenever that byte comes, an idle connection is closed at the idle
// time-out, and the others are answered meanwhile.
TEST_F(HttpSvcTest, SlowClientsAreClosedAtTheirTimeOutsWhileOthersAreServed) {
   using Clock = std::chrono::steady_clock;
   using Ms = std::chrono::milliseconds;
   HttpSvcOptions options = GetDefaultHttpSvcOptions();
   options.headerTimeoutUs = 1000000;
   options.idleTimeoutUs = 3000000;
   StartService(options);
   // The options are in microseconds, the script in milliseconds: 1000 for the head and 3000 for
   // idling.
   const int64_t head = options.headerTimeoutUs / 1000;
   const int64_t idle = options.idleTimeoutUs / 1000;
   // Breaks off inside the Host line, so the head stays unfinished however long the server waits.
   const std::string half = "GET /slow HTTP/1.1\r\nHost:";
   const std::string whole = "GET /quick HTTP/1.1\r\nHost: h\r\n\r\n";
   struct Send {
      int64_t atMs;
      std::string bytes;
   };
   struct Case {
      const char* script;
      std::vector<Send> sends;
      int answers;
      // After the last send (after the connect when there is none).
      int64_t closeAfterMs;
   };
   // Expected closes from the start: half a head sent at 1200 ms closes at 2200, and one sent at
   // 2400 closes at 3400, which is past the idle time-out of 3000, so the first byte must end the
   // idle wait. The request sent at 500 ms and followed by silence closes at 3500.
   const Case kCases[] = {
       {"half a head at once", {{0, half}}, 0, head},
       {"half a head later", {{600, half}}, 0, head},
       {"half a head later still", {{1200, half}}, 0, head},
       {"half a head near the idle time-out", {{2400, half}}, 0, head},
       {"silence", {}, 0, idle},
       {"a request then half the next at once", {{300, whole + half}}, 1, head},
       {"a request then half the next later", {{300, whole}, {1500, half}}, 1, head},
       {"a request then silence", {{500, whole}}, 1, idle},
   };
   // What happened to one client. The entry at index i belongs to kCases[i], and the size of
   // sendTimes is also the index of the next send in its script.
   struct Run {
      std::unique_ptr<RawClient> client;
      std::vector<Clock::time_point> sendTimes;
      std::string received;
      std::optional<Clock::time_point> answered;
      std::optional<Clock::time_point> closed;
   };
   std::vector<Run> runs;
   for (size_t i = 0; i < std::size(kCases); ++i) {
      runs.push_back(Run{std::make_unique<RawClient>(port), {}, "", std::nullopt, std::nullopt});
   }
   // Taken after all clients have connected, so the silent client has idled slightly longer than
   // start says; the tolerance in the final check covers this.
   const Clock::time_point start = Clock::now();
   // The script lasts at most 3.5 s; the closes come before the limit or the test fails.
   const Clock::time_point limit = start + Ms(idle + 3000);
   while (Clock::now() < limit) {
      // Becomes the time of the earliest send still due on an open connection, so that poll does
      // not sleep past it.
      Clock::time_point wake = limit;
      std::vector<pollfd> watched;
      for (size_t i = 0; i < runs.size(); ++i) {
         Run& run = runs[i];
         const Case& c = kCases[i];
         size_t next = run.sendTimes.size();
         // A loop rather than a single check, so that after a late wake-up every send that has
         // fallen due is made up for. A closed connection gets no more sends.
         while (!run.closed && next < c.sends.size() &&
                Clock::now() >= start + Ms(c.sends[next].atMs)) {
            run.client->Send(c.sends[next].bytes);
            run.sendTimes.push_back(Clock::now());
            ++next;
         }
         if (!run.closed && next < c.sends.size()) {
            wake = std::min(wake, start + Ms(c.sends[next].atMs));
         }
         // poll skips negative descriptors. Closed clients keep a place in the list this way, so
         // that watched[i] and runs[i] still belong together.
         watched.push_back({run.closed ? -1 : run.client->Descriptor(), POLLIN, 0});
      }
      if (std::all_of(runs.begin(), runs.end(), [](const Run& run) { return run.closed; })) {
         break;
      }
      const auto wait = std::chrono::duration_cast<Ms>(wake - Clock::now()).count();
      // The cast to milliseconds rounds down, so with 0.4 ms left it gives 0; adding 1 prevents a
      // busy loop until the send is due. A time already past is raised to 0 first, because a
      // negative time-out would make poll wait without end.
      poll(watched.data(), watched.size(), static_cast<int>(std::max<int64_t>(wait, 0) + 1));
      for (size_t i = 0; i < runs.size(); ++i) {
         if (watched[i].fd < 0 || watched[i].revents == 0) {
            continue;
         }
         char buffer[4096];
         // MSG_DONTWAIT keeps a descriptor that turns out to have nothing to read from blocking
         // the loop and delaying the scripts of the other clients.
         ssize_t got = recv(watched[i].fd, buffer, sizeof buffer, MSG_DONTWAIT);
         if (got > 0) {
            runs[i].received.append(buffer, static_cast<size_t>(got));
            // Notes when the end of the first answer's head arrived; later data does not move this
            // time.
            if (!runs[i].answered && runs[i].received.find("\r\n\r\n") != std::string::npos) {
               runs[i].answered = Clock::now();
            }
         } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            // An orderly end and a connection error such as a reset both count as the close.
            // EAGAIN and EWOULDBLOCK mean only that there was nothing to read.
            runs[i].closed = Clock::now();
         }
      }
   }
   for (size_t i = 0; i < runs.size(); ++i) {
      const Case& c = kCases[i];
      const Run& run = runs[i];
      SCOPED_TRACE(c.script);
      ASSERT_TRUE(run.closed) << "still open after " << idle + 3000 << " ms";
      // A server that closes too early would leave sends undone, and the times below would then be
      // measured from the wrong event.
      ASSERT_EQ(run.sendTimes.size(), c.sends.size());
      int answers = 0;
      // Counts just the 200 answers, so a client that sent half a head must not have received one.
      for (size_t at = run.received.find("HTTP/1.1 200 OK\r\n"); at != std::string::npos;
           at = run.received.find("HTTP/1.1 200 OK\r\n", at + 1)) {
         ++answers;
      }
      EXPECT_EQ(answers, c.answers) << run.received;
      if (c.answers > 0) {
         ASSERT_TRUE(run.answered);
         // Measured from the first send, which contains the whole request in every case that
         // expects an answer. The other clients are stalling during this time and must not hold it
         // up.
         EXPECT_LE(std::chrono::duration_cast<Ms>(*run.answered - run.sendTimes[0]).count(), 500);
      }
      const Clock::time_point last = run.sendTimes.empty() ? start : run.sendTimes.back();
      const auto waited = std::chrono::duration_cast<Ms>(*run.closed - last).count();
      // The send time is noted after Send returns, so the server's clock may have started a little
      // earlier; 50 ms allow for that. The 500 ms above the time-out leave room for scheduling.
      EXPECT_GE(waited, c.closeAfterMs - 50);
      EXPECT_LE(waited, c.closeAfterMs + 500);
   }
}

// Work items that throw are logged and their threads carry on.
class HttpSvcCatchingTest : public HttpSvcTest {
protected:
   void SetUp() override {
      // Written before the base SetUp runs, so that it is in place for whatever is created there.
      settings->SetBool("catchWorkItemExceptions", true);
      HttpSvcTest::SetUp();
   }
};

// A body read that can complete at once (the whole body came with the head) completes only
// once the handler or the completion that started it has returned; the parts arrive in order,
// and a completion that throws after starting the next read does not lose that read.
TEST_F(HttpSvcCatchingTest, BodyReadsCompleteAfterTheirStarterReturned) {
   // Reads a body in parts of at most 3 bytes, so 10 bytes take at least four reads and then one
   // with count 0. Each pending read holds the shared pointer to the chain, which keeps the buffer
   // and both references alive after the handler has returned.
   struct Chain {
      Ref<Request> request;
      Ref<Response> response;
      char buffer[3];
      std::string body;
      // True while the handler or a completion is at work. A completion that finds it already true
      // has started before its starter returned, and overlapped then stays set for the rest of the
      // request.
      std::atomic<bool> running{false};
      std::atomic<bool> overlapped{false};
      int parts = 0;

      void Next(const std::shared_ptr<Chain>& self) {
         request->AsyncRead(buffer, sizeof buffer, [self](Exception* error, int32_t count) {
            self->OnPart(self, error, count);
         });
      }
      void OnPart(const std::shared_ptr<Chain>& self, Exception* error, int32_t count) {
         overlapped = overlapped || running.exchange(true);
         // Clears running on every way out of OnPart, including the throw below; otherwise the
         // next completion would wrongly report an overlap.
         struct Leave {
            std::atomic<bool>& running;
            ~Leave() { running = false; }
         } leave{running};
         if (error != nullptr || count == 0) {
            // Faults found on the server side are added to the body, so the client's single
            // comparison with "abcdefghij" catches them.
            response->Send(200, body + (error != nullptr ? " error" : "") +
                                    (overlapped ? " overlapped" : ""));
            return;
         }
         // Must come before Next, which hands the same buffer to the following read.
         body.append(buffer, static_cast<size_t>(count));
         Next(self);
         // The next read is already started at this point, and that is the read the throw must not
         // lose. Touching parts after Next is sound only because completions do not overlap. The
         // condition holds once per request, so three rounds make three throws.
         if (++parts == 2) {
            throw IOException("thrown by the second part");
         }
      }
   };
   handler->post = [](Request* request, Response* response) {
      auto chain = std::make_shared<Chain>();
      chain->request = request;
      chain->response = response;
      // Set before the first read starts, so that a completion running inside Next, or on another
      // thread before the handler ends, is noticed.
      chain->running = true;
      chain->Next(chain);
      chain->running = false;
   };
   KelTest::DefaultLogCapture log;
   StartService();
   RawClient client(port);
   // The rounds share one connection, so a throw in one request must not harm the requests after
   // it.
   for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      client.Send("POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabcdefghij");
      auto answer = client.ReadResponse();
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->body(), "abcdefghij");
   }
   // The pool logs each throw once it has left the completions still due on their way.
   const std::string thrown = "Worker: Unhandled exception: N6Pelion11IOExceptionE(IO error: "
                              "thrown by the second part)";
   // The text contains the mangled type name, in which each part follows its length: 6Pelion,
   // 11IOException. The log entry can come later than the answer, hence the wait.
   EXPECT_TRUE(KelTest::WaitUntil([&] { return log.Count(thrown) == 3; }));
}

// One task thread: a request can be made to wait for it while the service stops.
class HttpSvcOneTaskThreadTest : public HttpSvcTest {
protected:
   void SetUp() override {
      // Equal minimum and maximum fix the pool at one thread, so a single blocked handler occupies
      // all of it. Both are set before the base SetUp runs.
      settings->SetInt("TaskMin", 1);
      settings->SetInt("TaskMax", 1);
      HttpSvcTest::SetUp();
   }
};

// The service stops while a request waits for the task thread: that request then finds no
// handler and a closed connection, and is dropped without taking the process with it.
TEST_F(HttpSvcOneTaskThreadTest, ARequestWaitingWhenTheServiceStopsIsDropped) {
   KelTest::ThreadTestFlag holding;
   KelTest::ThreadTestFlag release;
   KelTest::ThreadTestFlag released;
   handler->get = [&](Request* request, Response* response) {
      if (request->GetPath() == "/hold") {
         holding.Raise();
         release.WaitFor(KelTest::kMustHappen);
         released.Raise();
      }
      response->Send(200, "late");
   };
   StartService();
   RawClient holder(port);
   holder.Send("GET /hold HTTP/1.1\r\nHost: h\r\n\r\n");
   // The second request may be sent only once the task thread is surely taken; otherwise it could
   // be served first.
   ASSERT_TRUE(holding.WaitFor(KelTest::kMustHappen));
   // Needs its own connection: on the holder's it would stand behind the unanswered request
   // instead of waiting for the task thread.
   RawClient waiting(port);
   waiting.Send("GET /waiting HTTP/1.1\r\nHost: h\r\n\r\n");
   // Time for the request to be read and queued behind the held thread.
   std::this_thread::sleep_for(std::chrono::milliseconds(300));
   // Stop is called while the handler is still blocked, and release is raised only afterwards, so
   // a Stop that waited for running handlers would hang until that handler's wait ran out.
   service->Stop();
   release.Raise();
   ASSERT_TRUE(released.WaitFor(KelTest::kMustHappen));
   // Lets the queued request have its turn on the freed thread before the clients are checked, so
   // a fault in dropping it would show within this test.
   EXPECT_TRUE(WaitUntilNothingRuns(pools.front().Get()));
   EXPECT_FALSE(waiting.ReadResponse());
   // The held handler sends its answer after the stop, too late to reach this client.
   EXPECT_FALSE(holder.ReadResponse());
}

// A handler that takes its requests where they were read, and the body parts that later reads
// bring, need no task thread: with the only one held, a GET answered from memory and a POST
// whose body comes in a second segment are both served.
TEST_F(HttpSvcOneTaskThreadTest, RequestsHandledWhereReadNeedNoTaskThread) {
   KelTest::ThreadTestFlag holding;
   KelTest::ThreadTestFlag release;
   // Returns false just for /hold, which therefore goes to the only task thread and blocks it; the
   // other requests are handled where they were read.
   handler->whereRead = [](const Request* request) { return request->GetPath() != "/hold"; };
   handler->get = [&](Request* request, Response* response) {
      if (request->GetPath() == "/hold") {
         holding.Raise();
         // Released only once the others were served: a time-out here means they waited.
         response->Send(200, release.WaitFor(KelTest::kMustHappen) ? "released" : "timed out");
         return;
      }
      response->Send(200, "path=" + request->GetPath());
   };
   // Gathers the body from one read to the next and stays alive through the pointer in the pending
   // callback. An error ends it with the text so far, so a lost second segment would show as a
   // short body such as "got:abcd".
   struct Body {
      Ref<Request> request;
      Ref<Response> response;
      char buffer[64];
      std::string text;
      void Next(const std::shared_ptr<Body>& self) {
         request->AsyncRead(buffer, sizeof buffer, [self](Exception* error, int32_t count) {
            if (error != nullptr || count == 0) {
               self->response->Send(200, "got:" + self->text);
               return;
            }
            self->text.append(self->buffer, static_cast<size_t>(count));
            self->Next(self);
         });
      }
   };
   KelTest::ThreadTestFlag reading;
   handler->post = [&](Request* request, Response* response) {
      auto body = std::make_shared<Body>();
      body->request = request;
      body->response = response;
      body->Next(body);
      // Raised after the first read was started, so the client sends the second segment only when
      // a read is already in progress.
      reading.Raise();
   };
   StartService();
   RawClient holder(port);
   holder.Send("GET /hold HTTP/1.1\r\nHost: h\r\n\r\n");
   ASSERT_TRUE(holding.WaitFor(KelTest::kMustHappen));
   RawClient client(port);
   client.Send("GET /quick HTTP/1.1\r\nHost: h\r\n\r\n");
   auto quick = client.ReadResponse();
   ASSERT_TRUE(quick);
   EXPECT_EQ(quick->body(), "path=/quick");
   // Announces 10 bytes but brings 4, so the body cannot be completed from what arrived with the
   // head.
   client.Send("POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabcd");
   // The rest only once the head was read and the handler reads the body.
   ASSERT_TRUE(reading.WaitFor(KelTest::kMustHappen));
   client.Send("efghij");
   auto posted = client.ReadResponse();
   ASSERT_TRUE(posted);
   EXPECT_EQ(posted->body(), "got:abcdefghij");
   release.Raise();
   auto held = holder.ReadResponse();
   ASSERT_TRUE(held);
   // If the requests above had needed the task thread, they could still have been answered after
   // the holder gave up waiting. In that case this body would be "timed out".
   EXPECT_EQ(held->body(), "released");
}

} // namespace
