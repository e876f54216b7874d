// TLS handshakes per second with the service context (RSA-2048 and EC P-256 keys) and bulk
// throughput through SSLStream, each against plain asio TLS streams over the same TLS
// contexts, on socket pairs served by the same number of threads.
#include "bench/BulkTransfer.h"
#include "bench/NetBenchSupport.h"
#include "lib/ssl/ssl.h"
#include "pelion/crypto/KeyStore.h"
#include "pelion/net/DescriptorStreamAsio.h"
#include "pelion/ssl/SSLContext.h"
#include "pelion/ssl/test/TestTlsContext.h"
#include "testsupport/SslTestCerts.h"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/ssl.hpp>

#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Pelion;
using namespace Pelion::System;
namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;

using NetBench::Done;
using AsioTls = ssl::stream<asio::posix::stream_descriptor>;

[[noreturn]] void Fail(const char* what, const std::string& failure) {
   std::fprintf(stderr, "%s: %s\n", what, failure.c_str());
   std::abort();
}

// One key kind: its service context and the thumbprint a peer expects.
struct Server {
   Ref<Ssl::SSLContext> context;
   std::string thumbprint;
};

Server MakeServer(const std::string& keyFile, const std::string& certFile) {
   Ref<Crypto::Certificate> cert;
   Ref<Crypto::KeyStore> store = Pelion::Ssl::Testing::TestKeyStore(keyFile, certFile, &cert);
   Server server;
   Ssl::CreateSSLContext(store.Get(), true, server.context);
   server.thumbprint = cert->GetThumbprint();
   return server;
}

std::vector<Server> MakeServers() {
   SSLLoadSharedLibraries();
   NetBench::Pool();
   const KelTest::SslTestCerts& certs = KelTest::TestCerts();
   const std::string ecKey = certs.dir + "/bench-ec.key";
   const std::string ecCert = certs.dir + "/bench-ec.pem";
   const std::string command =
       "openssl req -x509 -newkey ec -pkeyopt "
       "ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=bench -keyout " +
       ecKey + " -out " + ecCert + " >/dev/null 2>&1";
   if (std::system(command.c_str()) != 0) {
      Fail("openssl", command);
   }
   return {MakeServer(certs.key, certs.server), MakeServer(ecKey, ecCert)};
}

// Argument 0: RSA-2048, 1: EC P-256.
Server& ServerOf(int64_t kind) {
   static std::vector<Server> servers = MakeServers();
   return servers[static_cast<size_t>(kind)];
}

std::pair<int, int> SocketPair() {
   int fds[2];
   if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
      std::abort();
   }
   return {fds[0], fds[1]};
}

// Both ends of a socket pair as TLS streams of `server`'s context, handshaken; the client
// verifies by thumbprint, as agents verify each other.
struct StreamPair {
   Ref<Ssl::SSLStream> client;
   Ref<Ssl::SSLStream> server;

   explicit StreamPair(Server& with) {
      auto [a, b] = SocketPair();
      Ref<Stream> plainClient = new DescriptorStreamAsio(a);
      Ref<Stream> plainServer = new DescriptorStreamAsio(b);
      with.context->CreateSSLStream(plainClient.Get(), client);
      with.context->CreateSSLStream(plainServer.Get(), server);
      Done serverDone;
      std::string serverFailure;
      server->AsyncHandshake(Ssl::SSLStream::kServerHandshake, "", "",
                             [&](Ssl::SSLStream*, Exception* e) {
                                if (e != nullptr) serverFailure = e->what();
                                serverDone.Signal();
                             });
      try {
         client->ClientHandshake("", with.thumbprint);
      } catch (const Exception& e) {
         Fail("client handshake", e.what());
      }
      serverDone.Wait();
      if (!serverFailure.empty()) {
         Fail("server handshake", serverFailure);
      }
   }
   ~StreamPair() {
      client->Close();
      server->Close();
   }
};

// The same with plain asio TLS streams over the same TLS contexts. The server asks for the
// client's certificate as the service context's streams do, and both ends accept any peer:
// the protocol work is the same, the difference is the layer's.
struct AsioPair {
   std::unique_ptr<AsioTls> client;
   std::unique_ptr<AsioTls> server;

   explicit AsioPair(Server& with) {
      asio::io_context& io = NetBench::PlainService();
      auto [a, b] = SocketPair();
      client = std::make_unique<AsioTls>(asio::posix::stream_descriptor(io, a),
                                         with.context->GetAsioContext());
      server = std::make_unique<AsioTls>(asio::posix::stream_descriptor(io, b),
                                         with.context->GetAsioContext());
      for (AsioTls* end : {client.get(), server.get()}) {
         end->set_verify_mode(ssl::verify_peer);
         end->set_verify_callback([](bool, ssl::verify_context&) { return true; });
      }
      Done done;
      auto check = [&done](const boost::system::error_code& e) {
         if (e) Fail("asio handshake", e.message());
         done.Signal();
      };
      client->async_handshake(ssl::stream_base::client, check);
      server->async_handshake(ssl::stream_base::server, check);
      done.Wait(2);
   }
};

void BM_HandshakeSSLStream(benchmark::State& state) {
   Server& server = ServerOf(state.range(0));
   for (auto _ : state) {
      auto pair = std::make_unique<StreamPair>(server);
      state.PauseTiming();
      pair.reset();
      state.ResumeTiming();
   }
   state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_HandshakeAsioTls(benchmark::State& state) {
   Server& server = ServerOf(state.range(0));
   for (auto _ : state) {
      auto pair = std::make_unique<AsioPair>(server);
      state.PauseTiming();
      pair.reset();
      state.ResumeTiming();
   }
   state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_BulkSSLStream(benchmark::State& state) {
   StreamPair pair(ServerOf(0));
   NetBench::MeasureTransfer(state, NetBench::StreamEnds{pair.client.Get(), pair.server.Get()});
}

void BM_BulkAsioTls(benchmark::State& state) {
   AsioPair pair(ServerOf(0));
   NetBench::MeasureTransfer(state, NetBench::AsioEnds<AsioTls>{*pair.client, *pair.server});
}

BENCHMARK(BM_HandshakeSSLStream)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_HandshakeAsioTls)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_BulkSSLStream)->Arg(4096)->Arg(65536)->UseRealTime();
BENCHMARK(BM_BulkAsioTls)->Arg(4096)->Arg(65536)->UseRealTime();

} // namespace
