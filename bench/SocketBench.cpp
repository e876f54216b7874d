// TCP loopback through the system's client and server sockets against plain asio TCP
// sockets served by the same number of threads: request/response round trips and bulk
// throughput.
#include "bench/NetBenchSupport.h"
#include "pelion/core/Config.h"
#include "pelion/core/Exception.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/net/Stream.h"
#include "pelion/net/TCPClientSocket.h"
#include "pelion/net/TCPServerSocket.h"

#include <benchmark/benchmark.h>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <vector>

namespace {

using namespace Pelion;
using namespace Pelion::System;
namespace asio = boost::asio;
using asio::ip::tcp;

using NetBench::Done;
using NetBench::kThreads;
constexpr size_t kBulkBytesPerRun = 16 << 20;

void Check(const char* what, bool failed, const char* text) {
   if (failed) {
      std::fprintf(stderr, "%s: %s\n", what, text);
      std::abort();
   }
}

// A connected pair of the system's sockets on loopback.
struct SystemPair {
   Ref<TCPServerSocket> server;
   Ref<TCPClientSocket> client;
   Ref<Stream> accepted;

   SystemPair() {
      NetBench::Pool();
      // A loopback port that was free a moment ago.
      int32_t port = 0;
      {
         asio::io_context io;
         tcp::acceptor probe(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
         port = probe.local_endpoint().port();
      }
      GetSystemFactory()->CreateTCPServerSocket(server);
      server->Bind("127.0.0.1", port);
      GetSystemFactory()->CreateTCPClientSocket(client);
      Done connected;
      client->AsyncConnect("127.0.0.1", port, [&connected](TCPClientSocket*, Exception* e) {
         Check("connect", e != nullptr, e != nullptr ? e->what() : "");
         connected.Signal();
      });
      server->Accept(accepted);
      connected.Wait();
   }
   ~SystemPair() {
      client->Close();
      accepted->Close();
      server->Close();
   }
};

// A connected pair of plain asio sockets on loopback, both with TCP_NODELAY as the system's,
// each on a strand of its own as the system's transports are.
struct AsioPair {
   tcp::socket client;
   tcp::socket accepted;

   explicit AsioPair(asio::io_context& io)
       : client(asio::make_strand(io)), accepted(asio::make_strand(io)) {
      tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
      client.connect(acceptor.local_endpoint());
      acceptor.accept(accepted);
      client.set_option(tcp::no_delay(true));
      accepted.set_option(tcp::no_delay(true));
   }
};

// The asynchronous operations of one end, over either kind of socket. A read reports false
// at the end of the stream or on a failure.
struct SystemEnd {
   Stream* stream;

   void Write(const std::vector<char>& out, size_t length, std::function<void()> done) {
      stream->AsyncWrite(out.data(), static_cast<int32_t>(length), [done](Stream*, Exception* e) {
         Check("write", e != nullptr, e != nullptr ? e->what() : "");
         done();
      });
   }
   void Read(std::vector<char>& in, std::function<void(bool, size_t)> done) {
      stream->AsyncRead(in.data(), static_cast<int32_t>(in.size()),
                        [done](Stream*, Exception* e, int bytes) {
                           done(e == nullptr && bytes > 0, static_cast<size_t>(bytes));
                        });
   }
   // The peer reads the end of the stream.
   void Finish() { stream->Close(); }
};

// Operations start inside the socket's strand, where their completions run too: an asio
// socket must not be used from two threads at once.
struct AsioEnd {
   tcp::socket* socket;

   void Write(const std::vector<char>& out, size_t length, std::function<void()> done) {
      tcp::socket* s = socket;
      asio::dispatch(s->get_executor(), [s, &out, length, done] {
         asio::async_write(*s, asio::buffer(out.data(), length),
                           [done](const boost::system::error_code& e, size_t) {
                              Check("write", e.failed(), e.message().c_str());
                              done();
                           });
      });
   }
   void Read(std::vector<char>& in, std::function<void(bool, size_t)> done) {
      tcp::socket* s = socket;
      asio::dispatch(s->get_executor(), [s, &in, done] {
         s->async_read_some(asio::buffer(in),
                            [done](const boost::system::error_code& e, size_t bytes) {
                               done(!e.failed() && bytes > 0, bytes);
                            });
      });
   }
   void Finish() {
      tcp::socket* s = socket;
      Done finished;
      asio::dispatch(s->get_executor(), [s, &finished] {
         s->shutdown(tcp::socket::shutdown_send);
         finished.Signal();
      });
      finished.Wait();
   }
};

// The server end answers every request of `size` bytes with as many bytes, until the end of
// the stream.
template <typename End> class Echo {
public:
   Echo(End end, size_t size) : end(end), buffer(size) {}
   void Start() { Read(0); }
   void WaitUntilStopped() { stopped.Wait(); }

private:
   void Read(size_t have) {
      end.Read(buffer, [this, have](bool ok, size_t bytes) {
         if (!ok) {
            stopped.Signal();
            return;
         }
         if (have + bytes < buffer.size()) {
            Read(have + bytes);
            return;
         }
         end.Write(buffer, buffer.size(), [this] { Read(0); });
      });
   }
   End end;
   std::vector<char> buffer;
   Done stopped;
};

// One round trip per iteration: the request written, the whole answer read.
template <typename End> void RoundTrips(benchmark::State& state, End client, End server) {
   const size_t size = static_cast<size_t>(state.range(0));
   Echo<End> echo(server, size);
   echo.Start();
   std::vector<char> request(size, 'r');
   std::vector<char> answer(size);
   Done done;
   std::function<void(size_t)> readRest = [&](size_t have) {
      if (have >= size) {
         done.Signal();
         return;
      }
      client.Read(answer, [&, have](bool ok, size_t bytes) {
         Check("read", !ok, "end of stream");
         readRest(have + bytes);
      });
   };
   for (auto _ : state) {
      client.Write(request, size, [&done] { done.Signal(); });
      readRest(0);
      // The write's completion too, so that the next write finds none in progress.
      done.Wait(2);
   }
   state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
   client.Finish();
   echo.WaitUntilStopped();
}

// kBulkBytesPerRun per iteration from the client in chunks, each write started by the last
// one's completion, while the server reads chunk-sized pieces.
template <typename End> void Bulk(benchmark::State& state, End client, End server) {
   const size_t chunk = static_cast<size_t>(state.range(0));
   std::vector<char> out(chunk, 'x');
   std::vector<char> in(chunk);
   Done done;
   size_t written = 0;
   size_t received = 0;
   std::function<void()> write = [&] {
      client.Write(out, chunk, [&] {
         written += chunk;
         if (written < kBulkBytesPerRun) {
            write();
         } else {
            done.Signal();
         }
      });
   };
   std::function<void()> read = [&] {
      server.Read(in, [&](bool ok, size_t bytes) {
         Check("read", !ok, "end of stream");
         received += bytes;
         if (received < kBulkBytesPerRun) {
            read();
         } else {
            done.Signal();
         }
      });
   };
   for (auto _ : state) {
      written = 0;
      received = 0;
      write();
      read();
      done.Wait(2);
   }
   state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                           static_cast<int64_t>(kBulkBytesPerRun));
}

void BM_SocketRoundTrip(benchmark::State& state) {
   SystemPair pair;
   RoundTrips(state, SystemEnd{pair.client.Get()}, SystemEnd{pair.accepted.Get()});
}

void BM_AsioRoundTrip(benchmark::State& state) {
   AsioPair pair(NetBench::PlainService());
   RoundTrips(state, AsioEnd{&pair.client}, AsioEnd{&pair.accepted});
}

void BM_SocketBulk(benchmark::State& state) {
   SystemPair pair;
   Bulk(state, SystemEnd{pair.client.Get()}, SystemEnd{pair.accepted.Get()});
}

void BM_AsioBulk(benchmark::State& state) {
   AsioPair pair(NetBench::PlainService());
   Bulk(state, AsioEnd{&pair.client}, AsioEnd{&pair.accepted});
}

BENCHMARK(BM_SocketRoundTrip)->Arg(64)->Arg(4096)->UseRealTime();
BENCHMARK(BM_AsioRoundTrip)->Arg(64)->Arg(4096)->UseRealTime();
BENCHMARK(BM_SocketBulk)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_AsioBulk)->Arg(4096)->Arg(65536)->UseRealTime();

} // namespace
