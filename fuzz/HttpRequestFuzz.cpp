// Fuzz driver of the server's request reading: request line, headers, bodies (chunked too),
// pipelined requests. Each input goes over a loopback connection to a real service whose
// handler reads the whole body; the connection must end without the process failing.
#include "pelion/core/Config.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/http/HttpSvc.h"
#include "pelion/http/RequestHandler.h"
#include "pelion/net/TCPServerSocket.h"
#include "pelion/system/ThreadControlPosix.h"
#include "pelion/system/ThreadPoolAsio.h"
#include "testsupport/LoopbackPort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {
using namespace Pelion;

class EchoHandler : public Http::RequestHandlerMixin, public ObjectImpl {
public:
   void HandleGet(Http::Request* request, Http::Response* response) override {
      Answer(request, response);
   }
   void HandlePost(Http::Request* request, Http::Response* response) override {
      Answer(request, response);
   }

private:
   static void Answer(Http::Request* request, Http::Response* response) {
      std::string body;
      char buffer[4096];
      int32_t count;
      while ((count = request->Read(buffer, sizeof buffer)) > 0) {
         body.append(buffer, static_cast<size_t>(count));
      }
      std::string user;
      std::string password;
      request->GetBasicAuthCredentials(user, password);
      std::string cookie;
      request->GetCookie("s", cookie);
      response->Send(200, std::to_string(body.size()) + " " + request->GetUri());
   }
};

// The service on a loopback port, made once for the whole run.
int32_t ServicePort() {
   static int32_t port = [] {
      signal(SIGPIPE, SIG_IGN);
      static Ref<Service::Config> config;
      Service::CreateScratchConfig(config);
      Ref<Service::Config::View> view;
      config->GetView("pelion/threadPool", view);
      static Ref<System::ThreadPoolAsio> pool;
      Ref<System::ThreadControl> control = new System::ThreadControlPosix();
      System::ThreadPoolAsio::Create(view.Get(), control.Get(), pool);
      pool->EnlistThread();
      Ref<System::TCPServerSocket> socket;
      System::GetSystemFactory()->CreateTCPServerSocket(socket);
      const int32_t chosen = KelTest::FreeLoopbackPort();
      socket->Bind("127.0.0.1", chosen);
      Http::HttpSvcOptions options = Http::GetDefaultHttpSvcOptions();
      options.maxHeaderBytes = 8 * 1024;
      options.headerTimeoutUs = 2000000;
      options.idleTimeoutUs = 2000000;
      static Ref<Http::HttpSvc> service;
      Http::CreateHttpSvc(socket.Get(), Service::GetDefaultLogger(), options, service);
      service->SetRequestHandler(new EchoHandler());
      service->Start();
      return chosen;
   }();
   return port;
}

// Sends the input, ends the sending side and reads until the service closes (ten seconds
// at most).
void Exchange(const uint8_t* data, size_t size) {
   int fd = socket(AF_INET, SOCK_STREAM, 0);
   timeval limit{10, 0};
   setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
   sockaddr_in address{};
   address.sin_family = AF_INET;
   address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   address.sin_port = htons(static_cast<uint16_t>(ServicePort()));
   if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      size_t sent = 0;
      while (sent < size) {
         ssize_t got = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
         if (got <= 0) break;
         sent += static_cast<size_t>(got);
      }
      shutdown(fd, SHUT_WR);
      char buffer[4096];
      while (recv(fd, buffer, sizeof buffer, 0) > 0) {
      }
   }
   close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   Exchange(data, size);
   return 0;
}
