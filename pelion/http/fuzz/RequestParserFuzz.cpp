// Fuzz driver of the server's request reading: request line, headers, bodies (chunked too),
// pipelined requests. Each input goes over a loopback connection to a real service whose
// handler reads the whole body; the connection must end without the process failing.
// Built as a plain program, it replays every file of the folders it is given; linked with a
// fuzzing engine, LLVMFuzzerTestOneInput is the entry point.
#include "pelion/http/HttpSvc.h"
#include "pelion/http/RequestHandler.h"
#include "pelion/main/Config.h"
#include "pelion/main/ObjectImpl.h"
#include "pelion/net/TCPServerSocket.h"
#include "pelion/system/SystemFactory.h"
#include "pelion/system/ThreadControlPosix.h"
#include "pelion/system/ThreadPoolAsio.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

// A loopback port nobody used a moment ago (the listener's description names the port it was
// asked for, so 0 would not tell which one it got).
int32_t FreeLoopbackPort() {
   int probe = socket(AF_INET, SOCK_STREAM, 0);
   sockaddr_in address{};
   address.sin_family = AF_INET;
   address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
   socklen_t length = sizeof address;
   bind(probe, reinterpret_cast<sockaddr*>(&address), length);
   getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
   close(probe);
   return ntohs(address.sin_port);
}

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
      const int32_t chosen = FreeLoopbackPort();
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
// at most); answers the bytes that came back.
size_t Exchange(const uint8_t* data, size_t size) {
   size_t received = 0;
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
      ssize_t got;
      while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0) {
         received += static_cast<size_t>(got);
      }
   }
   close(fd);
   return received;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   Exchange(data, size);
   return 0;
}

#ifndef KEL_FUZZ_ENGINE
int main(int argc, char** argv) {
   int replayed = 0;
   for (int i = 1; i < argc; ++i) {
      std::vector<std::filesystem::path> files;
      for (const auto& entry : std::filesystem::directory_iterator(argv[i])) {
         if (entry.is_regular_file()) files.push_back(entry.path());
      }
      std::sort(files.begin(), files.end());
      for (const auto& file : files) {
         std::ifstream in(file, std::ios::binary);
         std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
         size_t back = Exchange(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
         std::printf("%s: %zu bytes answered\n", file.filename().c_str(), back);
         ++replayed;
      }
   }
   std::printf("replayed %d inputs\n", replayed);
   return replayed > 0 ? 0 : 1;
}
#endif
