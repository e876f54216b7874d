// Requests per second and the 99th-percentile latency of the HTTP service with keep-alive,
// over 1 and 16 connections, for a small GET and a 16 KiB POST, against a minimal
// synchronous server of the message library (one thread per connection) in the same program;
// and the HTTP client's keep-alive GET against the service, from its own pool or sharing the
// service's, as the agent does.
#include "bench/NetBenchSupport.h"

#include "pelion/core/Exception.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/http/ConnectionPool.h"
#include "pelion/http/HttpSvc.h"
#include "pelion/http/RequestHandler.h"
#include "pelion/http/UserAgent.h"
#include "pelion/net/TCPServerSocket.h"

#include <benchmark/benchmark.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {
using namespace Pelion;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

constexpr int kRequestsPerConnection = 200;

class SmallHandler : public Http::RequestHandlerMixin, public ObjectImpl {
public:
   void HandleGet(Http::Request*, Http::Response* response) override { response->Send(200, "ok"); }
   void HandlePost(Http::Request* request, Http::Response* response) override {
      char buffer[16384];
      while (request->Read(buffer, sizeof buffer) > 0) {
      }
      response->Send(200, "ok");
   }
};

// The service's pool: handlers run on task threads, so it gets as many of them as I/O
// threads.
System::ThreadPool* ServicePool() {
   static Ref<Service::Config> config;
   static Ref<System::ThreadPoolAsio> pool = [] {
      NetBench::IgnoreSigpipe();
      return NetBench::StartPool(config, 4, 4);
   }();
   return pool.Get();
}

int32_t ServicePort() {
   static int32_t port = [] {
      ServicePool();
      Ref<System::TCPServerSocket> socket;
      System::GetSystemFactory()->CreateTCPServerSocket(socket);
      const int32_t chosen = NetBench::FreeLoopbackPort();
      socket->Bind("127.0.0.1", chosen);
      static Ref<Http::HttpSvc> service;
      Http::CreateHttpSvc(socket.Get(), Service::GetDefaultLogger(),
                          Http::GetDefaultHttpSvcOptions(), service);
      service->SetRequestHandler(new SmallHandler());
      service->Start();
      return chosen;
   }();
   return port;
}

// The reference: a blocking accept loop and one blocking thread per connection.
int32_t ReferencePort() {
   static int32_t port = [] {
      // Never destroyed: its threads run until the process ends.
      static auto& io = *new boost::asio::io_context();
      static auto& acceptor =
          *new tcp::acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
      std::thread([] {
         while (true) {
            tcp::socket socket(io);
            acceptor.accept(socket);
            std::thread([s = std::move(socket)]() mutable {
               boost::beast::flat_buffer buffer;
               boost::beast::error_code error;
               while (true) {
                  http::request<http::string_body> request;
                  http::read(s, buffer, request, error);
                  if (error) break;
                  http::response<http::string_body> response(http::status::ok, request.version());
                  response.set(http::field::content_type, "text/plain");
                  response.body() = "ok";
                  response.keep_alive(request.keep_alive());
                  response.prepare_payload();
                  http::write(s, response, error);
                  if (error) break;
               }
            }).detach();
         }
      }).detach();
      return static_cast<int32_t>(acceptor.local_endpoint().port());
   }();
   return port;
}

// state.range(0): 0 this service, 1 the reference; range(1): connections; range(2): 0 GET,
// 1 POST of 16 KiB.
void BM_KeepAlive(benchmark::State& state) {
   const bool reference = state.range(0) == 1;
   const int connections = static_cast<int>(state.range(1));
   const bool post = state.range(2) == 1;
   const int32_t port = reference ? ReferencePort() : ServicePort();
   boost::asio::io_context io;
   std::vector<tcp::socket> sockets;
   for (int i = 0; i < connections; ++i) {
      sockets.emplace_back(io);
      sockets.back().connect(
          tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)));
   }
   http::request<http::string_body> request(post ? http::verb::post : http::verb::get, "/bench",
                                            11);
   request.set(http::field::host, "127.0.0.1");
   if (post) request.body() = std::string(16 * 1024, 'x');
   request.prepare_payload();
   std::vector<double> latencies;
   int64_t requests = 0;
   for (auto _ : state) {
      std::vector<std::vector<double>> perThread(static_cast<size_t>(connections));
      std::vector<std::thread> threads;
      for (int i = 0; i < connections; ++i) {
         threads.emplace_back([&, i] {
            boost::beast::flat_buffer buffer;
            for (int n = 0; n < kRequestsPerConnection; ++n) {
               auto started = std::chrono::steady_clock::now();
               http::write(sockets[static_cast<size_t>(i)], request);
               http::response<http::string_body> response;
               http::read(sockets[static_cast<size_t>(i)], buffer, response);
               perThread[static_cast<size_t>(i)].push_back(
                   std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() -
                                                             started)
                       .count());
            }
         });
      }
      for (std::thread& thread : threads)
         thread.join();
      for (const auto& list : perThread)
         latencies.insert(latencies.end(), list.begin(), list.end());
      requests += static_cast<int64_t>(connections) * kRequestsPerConnection;
   }
   std::sort(latencies.begin(), latencies.end());
   state.counters["req/s"] =
       benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kIsRate);
   state.counters["p99_us"] =
       latencies.empty() ? 0 : latencies[static_cast<size_t>(latencies.size() * 0.99)];
}

BENCHMARK(BM_KeepAlive)
    ->ArgNames({"reference", "connections", "post16k"})
    ->ArgsProduct({{0, 1}, {1, 16}, {0, 1}})
    ->UseRealTime()
    ->MinTime(0.5);

// A pool for the clients alone, with task threads enough for 16 callers.
System::ThreadPool* ClientPool() {
   static Ref<Service::Config> config;
   static Ref<System::ThreadPoolAsio> pool = NetBench::StartPool(config, 20, 4);
   return pool.Get();
}

// state.range(0): 1 the client shares the service's pool, 0 it has its own; range(1):
// callers, each a thread of that pool waiting for its responses (10 s at most each).
void BM_Client(benchmark::State& state) {
   const int32_t port = ServicePort();
   System::ThreadPool* pool = state.range(0) == 1 ? ServicePool() : ClientPool();
   const int callers = static_cast<int>(state.range(1));
   Ref<Http::UserAgent> agent;
   Http::CreateUserAgent(new Http::TCPConnectionSpecImpl("127.0.0.1", port), agent);
   Http::GetDefaultConnectionPool()->SetLimits(callers, 50 * 1000000LL);
   std::atomic<int64_t> failures{0};
   int64_t requests = 0;
   for (auto _ : state) {
      std::vector<std::thread> threads;
      for (int i = 0; i < callers; ++i) {
         threads.emplace_back([&] {
            pool->EnlistThread();
            for (int n = 0; n < kRequestsPerConnection; ++n) {
               Ref<Http::ClientRequest> request;
               Http::CreateClientRequest("GET", "/bench", request);
               Ref<Http::PendingRequestItem> pending;
               Ref<Http::ClientResponse> response;
               try {
                  agent->StartRequest(request.Get(), nullptr, pending);
                  agent->WaitForResponse(pending.Get(), 10000000, response);
               } catch (const Exception&) {
                  ++failures;
                  break;
               }
            }
            pool->DelistThread();
         });
      }
      for (std::thread& thread : threads)
         thread.join();
      requests += static_cast<int64_t>(callers) * kRequestsPerConnection;
      if (failures.load() > 0) {
         state.SkipWithError("requests failed or timed out");
         break;
      }
   }
   agent->CloseIdleConnections();
   state.counters["req/s"] =
       benchmark::Counter(static_cast<double>(requests), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Client)
    ->ArgNames({"sharedPool", "callers"})
    ->ArgsProduct({{0, 1}, {1, 16}})
    ->UseRealTime()
    ->MinTime(0.5);

} // namespace
