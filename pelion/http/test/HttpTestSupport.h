// What the HTTP tests share: a handler made of functions, a raw loopback client that reads
// responses with the message parser, a listener served by hand, curl as the outside client,
// and a fixture with a service on a loopback port.
#pragma once

#include <gtest/gtest.h>

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/crypto/KeyStore.h"
#include "pelion/http/HttpSvc.h"
#include "pelion/http/RequestHandler.h"
#include "pelion/net/TCPServerSocket.h"
#include "pelion/net/test/SocketTestSupport.h"
#include "pelion/perfCounter/LwStatsBuilder.h"
#include "pelion/ssl/SSLContext.h"
#include "pelion/ssl/test/TestTlsContext.h"
#include "testsupport/LoopbackPort.h"
#include "testsupport/SslTestCerts.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Pelion::Http::Testing {

using Ssl::Testing::TestTlsContext;

// Each method runs its function when one is set, else the refusing default.
class FunctionHandler : public RequestHandlerMixin, public ObjectImpl {
public:
   using Function = std::function<void(Request*, Response*)>;
   Function get;
   Function post;
   // Which requests the handler takes on the thread that read them; none when unset.
   std::function<bool(const Request*)> whereRead;

   bool HandlesWhereRead(const Request* request) override {
      return whereRead && whereRead(request);
   }

   void HandleGet(Request* request, Response* response) override {
      get ? get(request, response) : RequestHandlerMixin::HandleGet(request, response);
   }
   void HandlePost(Request* request, Response* response) override {
      post ? post(request, response) : RequestHandlerMixin::HandlePost(request, response);
   }
};

// Every body byte through the blocking reader.
inline std::string ReadAll(Request* request) {
   std::string body;
   char buffer[1000];
   int32_t count;
   while ((count = request->Read(buffer, sizeof buffer)) > 0) {
      body.append(buffer, static_cast<size_t>(count));
   }
   return body;
}

// Records the path of every sample.
class PathBuilder : public PerfCounter::LwStatsBuilder {
public:
   void PushName(const std::string& name) override { names.push_back(name); }
   void PushNameValue(const std::string& key, const std::string& value) override {
      names.push_back(key + "='" + value + "'");
   }
   void PopName() override { names.pop_back(); }
   void PushLevel() override {}
   void PopLevel() override {}
   std::string GetPath() const override {
      std::string path = "/";
      for (const std::string& name : names)
         path += name + "/";
      return path;
   }
   PerfCounter::LwAccumulator* AddSample(std::string_view name, int64_t sample,
                                         PerfCounter::FactoryBase&) override {
      return AddSample(name, sample);
   }
   PerfCounter::LwAccumulator* AddSample(std::string_view name, int64_t sample) override {
      samples.push_back(GetPath() + std::string(name) + "=" + std::to_string(sample));
      return nullptr;
   }
   PerfCounter::LwAccumulator* AddAccumulator(const std::string&, PerfCounter::LwAccumulator*,
                                              PerfCounter::FactoryBase&) override {
      return nullptr;
   }
   std::vector<std::string> names;
   std::vector<std::string> samples;
};

// A blocking loopback connection whose receives give up after a limit.
class RawClient {
public:
   explicit RawClient(int32_t port, int32_t receiveLimitSeconds = 10) {
      fd = socket(AF_INET, SOCK_STREAM, 0);
      timeval limit{receiveLimitSeconds, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<uint16_t>(port));
      EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
   }
   ~RawClient() { close(fd); }

   void Send(const std::string& bytes) {
      EXPECT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(bytes.size()));
   }
   // Up to `size` bytes as they come; empty at the end or after the time limit.
   std::string Receive(size_t size = 65536) {
      std::string data(size, '\0');
      ssize_t got = recv(fd, data.data(), size, 0);
      data.resize(got > 0 ? static_cast<size_t>(got) : 0);
      return data;
   }
   // One whole response; null when the connection ended first. `raw` gets its bytes.
   std::unique_ptr<boost::beast::http::response<boost::beast::http::string_body>>
   ReadResponse(std::string* raw = nullptr) {
      boost::beast::http::response_parser<boost::beast::http::string_body> parser;
      parser.body_limit(std::numeric_limits<std::uint64_t>::max());
      while (!parser.is_done()) {
         if (pending.empty()) {
            pending = Receive();
            if (pending.empty()) {
               return nullptr;
            }
         }
         boost::beast::error_code error;
         size_t used = parser.put(boost::asio::buffer(pending), error);
         if (raw != nullptr) raw->append(pending, 0, used);
         pending.erase(0, used);
         if (error == boost::beast::http::error::need_more) {
            std::string more = Receive();
            if (more.empty()) {
               return nullptr;
            }
            pending += more;
         } else if (error) {
            ADD_FAILURE() << error.message();
            return nullptr;
         }
      }
      return std::make_unique<boost::beast::http::response<boost::beast::http::string_body>>(
          parser.release());
   }
   // True when the server closed its end (an end of stream or a reset); false when bytes or
   // nothing came before the time limit.
   bool PeerClosed() {
      if (!pending.empty()) {
         return false;
      }
      char byte;
      ssize_t got = recv(fd, &byte, 1, 0);
      if (got > 0) {
         pending.assign(1, byte);
         return false;
      }
      return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
   }
   int Descriptor() const { return fd; }

private:
   int fd = -1;
   std::string pending;
};

// A loopback listener whose connections a test script serves by hand.
class ScriptedServer {
public:
   ScriptedServer() {
      fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), length), 0);
      EXPECT_EQ(listen(fd, 4), 0);
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
      port = ntohs(address.sin_port);
      timeval limit{10, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
   }
   ~ScriptedServer() { close(fd); }
   // The next connection, or -1 after ten seconds.
   int Accept() {
      int connection = accept(fd, nullptr, nullptr);
      timeval limit{10, 0};
      setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      return connection;
   }
   // Reads until the end of a request head (these requests have small bodies in the head's
   // packet or none).
   static std::string ReadHead(int connection) {
      std::string data;
      char buffer[4096];
      while (data.find("\r\n\r\n") == std::string::npos) {
         ssize_t got = recv(connection, buffer, sizeof buffer, 0);
         if (got <= 0) break;
         data.append(buffer, static_cast<size_t>(got));
      }
      return data;
   }
   static void Send(int connection, const std::string& bytes) {
      send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
   }
   // True when a connection waits to be accepted.
   bool HasWaitingConnection() {
      pollfd entry{fd, POLLIN, 0};
      return poll(&entry, 1, 0) == 1;
   }
   int32_t port = 0;

private:
   int fd = -1;
};

// Output of a shell command and its exit status.
inline int RunCommand(const std::string& command, std::string& out) {
   FILE* pipe = popen(command.c_str(), "r");
   if (pipe == nullptr) {
      return -1;
   }
   char buffer[4096];
   size_t got;
   while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
      out.append(buffer, got);
   }
   return pclose(pipe);
}

// A service with a function handler on a free loopback port, stopped at the end.
class HttpServiceTest : public System::Testing::SocketTest {
protected:
   void StartService(HttpSvcOptions options = GetDefaultHttpSvcOptions()) {
      Ref<System::TCPServerSocket> socket;
      System::GetSystemFactory()->CreateTCPServerSocket(socket);
      port = KelTest::FreeLoopbackPort();
      socket->Bind("127.0.0.1", port);
      CreateHttpSvc(socket.Get(), Service::GetDefaultLogger(), options, service);
      service->SetRequestHandler(handler.Get());
      service->Start();
   }
   void TearDown() override {
      if (service) service->Stop();
      service = nullptr;
      // A request ended early (timed out, terminated) closed its connection: the completion of
      // that close runs before the pools stop, or the exchange waiting for it lives on.
      DrainPools();
      System::Testing::SocketTest::TearDown();
   }
   std::string Url(const std::string& path) const {
      return "http://127.0.0.1:" + std::to_string(port) + path;
   }

   Ref<FunctionHandler> handler{new FunctionHandler()};
   Ref<HttpSvc> service;
   int32_t port = 0;
};

} // namespace Pelion::Http::Testing
