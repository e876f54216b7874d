// Throughput of streams over a socket pair, plain and over TLS, against plain asio streams on
// socket pairs served by the same number of threads.
#include "bench/BulkTransfer.h"
#include "bench/NetBenchSupport.h"
#include "lib/ssl/ssl.h"
#include "pelion/core/Config.h"
#include "pelion/net/DescriptorStreamAsio.h"
#include "pelion/net/DescriptorStreamObjectAsio.h"
#include "pelion/net/GenericStream.h"
#include "pelion/net/SslStreamObject.h"
#include "pelion/system/ThreadPoolAsio.h"
#include "pelion/system/ThreadPoolWorkBinder.h"
#include "testsupport/SslTestCerts.h"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/ssl.hpp>

#include <sys/socket.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>

namespace {

using namespace Pelion;
using namespace Pelion::System;
namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;

using NetBench::AsioEnds;
using NetBench::Done;
using NetBench::StreamEnds;

// As the program's start-up leaves the process: the TLS library loaded.
void SetUpProcess() {
   // The static's initializer runs once, even with several threads calling; later calls return at
   // once.
   static const bool done = [] {
      SSLLoadSharedLibraries();
      return true;
   }();
   (void)done;
}

// Goes through SetUpProcess so that the TLS library is loaded before the pool is used;
// PlainService does the same for the plain asio side.
ThreadPoolAsio* Pool() {
   SetUpProcess();
   return NetBench::Pool();
}

asio::io_context& PlainService() {
   SetUpProcess();
   return NetBench::PlainService();
}

// The server presents the test certificate with its key, and the client trusts the test CA and
// verifies the peer, so a handshake succeeds only if the chain leads to that CA.
struct Contexts {
   ssl::context server{ssl::context::tls_server};
   ssl::context client{ssl::context::tls_client};
   Contexts() {
      const KelTest::SslTestCerts& certs = KelTest::TestCerts();
      server.use_certificate_chain_file(certs.server);
      // Loaded after the certificate, which lets OpenSSL refuse a key that does not belong to it.
      server.use_private_key_file(certs.key, ssl::context::pem);
      client.load_verify_file(certs.caCert);
      client.set_verify_mode(ssl::verify_peer);
   }
};

// Built on first use and shared by both TLS benchmarks, so they run with the same settings. Each
// caller goes through Pool or PlainService first, which has the TLS library loaded before a
// context is made.
Contexts& TlsContexts() {
   static Contexts contexts;
   return contexts;
}

// The two descriptors are already connected to each other, so no address or port is involved. The
// caller takes them over and must give each to an object that closes it.
std::pair<int, int> SocketPair() {
   int fds[2];
   if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
      std::abort();
   }
   return {fds[0], fds[1]};
}

void BM_StreamPlain(benchmark::State& state) {
   Pool();
   auto [a, b] = SocketPair();
   Ref<Stream> writer = new DescriptorStreamAsio(a);
   Ref<Stream> reader = new DescriptorStreamAsio(b);
   // StreamEnds gets bare pointers, so the two references above must live until the transfer
   // returns.
   NetBench::MeasureTransfer(state, StreamEnds{writer.Get(), reader.Get()});
}

void BM_AsioPlain(benchmark::State& state) {
   asio::io_context& io = PlainService();
   auto [a, b] = SocketPair();
   // The asio descriptor owns the number it is given and closes it when it goes out of scope.
   asio::posix::stream_descriptor writer(io, a);
   asio::posix::stream_descriptor reader(io, b);
   NetBench::MeasureTransfer(state, AsioEnds<asio::posix::stream_descriptor>{writer, reader});
}

// Each argument starts one side's handshake with the completion handler it is given. Both are
// started before either wait, since neither side can finish without the other's messages; waiting
// in between would hang. Both waits are also needed because the handlers refer to the Done objects
// on this stack.
void Handshaken(std::function<void(std::function<void(const boost::system::error_code&)>)> client,
                std::function<void(std::function<void(const boost::system::error_code&)>)> server) {
   Done clientDone, serverDone;
   // Makes a handler bound to one side's Done. A failure ends the process, as otherwise the wait
   // for that side would never return.
   auto check = [](Done& done) {
      return [&done](const boost::system::error_code& e) {
         if (e) {
            std::fprintf(stderr, "handshake: %s\n", e.message().c_str());
            std::abort();
         }
         done.Signal();
      };
   };
   client(check(clientDone));
   server(check(serverDone));
   clientDone.Wait();
   serverDone.Wait();
}

void BM_StreamTls(benchmark::State& state) {
   Pool();
   // Taken after the call to Pool, so that the streams run on the pool's service.
   asio::io_context& io = GetCurrentWorkBinder()->GetIoService();
   auto [a, b] = SocketPair();
   Ref<StreamIoObject> clientBelow = new DescriptorStreamObjectAsio(io, a);
   Ref<StreamIoObject> serverBelow = new DescriptorStreamObjectAsio(io, b);
   Ref<SslStreamObject> client, server;
   clientBelow->CreateSslStreamObject(TlsContexts().client, client);
   serverBelow->CreateSslStreamObject(TlsContexts().server, server);
   Handshaken([&](auto done) { client->AsyncHandshake(SslStreamObject::kClientHandshake, done); },
              [&](auto done) { server->AsyncHandshake(SslStreamObject::kServerHandshake, done); });
   // The generic streams are put on top only once both handshakes are complete, so the measured
   // transfer carries no handshake work.
   Ref<Stream> writer = new GenericStream(client.Get());
   Ref<Stream> reader = new GenericStream(server.Get());
   NetBench::MeasureTransfer(state, StreamEnds{writer.Get(), reader.Get()});
}

void BM_AsioTls(benchmark::State& state) {
   asio::io_context& io = PlainService();
   auto [a, b] = SocketPair();
   // The descriptor is moved into the TLS stream, which then owns it and closes it.
   ssl::stream<asio::posix::stream_descriptor> writer(asio::posix::stream_descriptor(io, a),
                                                      TlsContexts().client);
   ssl::stream<asio::posix::stream_descriptor> reader(asio::posix::stream_descriptor(io, b),
                                                      TlsContexts().server);
   Handshaken([&](auto done) { writer.async_handshake(ssl::stream_base::client, done); },
              [&](auto done) { reader.async_handshake(ssl::stream_base::server, done); });
   NetBench::MeasureTransfer(state,
                             AsioEnds<ssl::stream<asio::posix::stream_descriptor>>{writer, reader});
}

// All four take the same two sizes, so results can be compared row by row. Wall time is used
// because the transfers are served by other threads, whose CPU time the benchmark's own thread
// does not show.
BENCHMARK(BM_StreamPlain)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_AsioPlain)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_StreamTls)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_AsioTls)->Arg(4096)->Arg(65536)->UseRealTime();

} // namespace
