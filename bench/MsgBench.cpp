// Agent messages per second between two message connections over loopback TCP, plain and over
// TLS, against the same bytes in writes of the message size through the system's TCP and TLS
// streams, all on the application's pool.
#include "bench/BenchApp.h"
#include "bench/BulkTransfer.h"
#include "bench/NetBenchSupport.h"
#include "pelion/core/Config.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/main/App.h"
#include "pelion/net/TCPClientSocket.h"
#include "pelion/net/TCPServerSocket.h"
#include "pelion/ssl/SSLContext.h"
#include "pelion/system/ThreadHooks.h"
#include "pelion/system/ThreadPool.h"
#include "qor/common/QorCommon.h"
#include "qor/common/QorThreadData.h"
#include "qor/csi/kel/msgLib/MsgLib.h"
#include "qor/csi/kel/msgLib/MsgStream.h"
#include "testsupport/LoopbackPort.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/SslTestCerts.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace Pelion;
using NetBench::Done;

constexpr uint32_t kMsgType = 1;

// The application with its pool and the process's TLS contexts over the test key and
// certificate; the bench thread is one of the pool's threads.
void StartRuntime() {
   static const bool started = [] {
      NetBench::IgnoreSigpipe();
      KelTest::ScratchDirectory dir;
      BenchApp::Start(dir);
      // After the application's start: the certificates' folder is removed by an exit handler
      // registered after the application's quick exit, so it runs before that.
      std::filesystem::copy_file(KelTest::TestCerts().key, dir / "tlx.key");
      std::filesystem::copy_file(KelTest::TestCerts().server, dir / "tlx.crt");
      Qord_InitSSL(dir.Path());
      Qord_InitSSLContexts();
      Service::GetApp()->GetThreadPool()->EnlistThread();
      return true;
   }();
   (void)started;
}

void Fail(const char* what) {
   std::fprintf(stderr, "%s\n", what);
   std::abort();
}

// Made by a work item of the pool, as the agent makes its connections: where a stream is
// made decides which of the pool's queues runs its completions.
template <typename Pair> std::unique_ptr<Pair> MakeOnPool(bool useSSL) {
   std::unique_ptr<Pair> made;
   Done ready;
   Service::GetApp()->GetThreadPool()->QueueWork([&] {
      made = std::make_unique<Pair>(useSSL);
      ready.Signal();
   });
   ready.Wait();
   return made;
}

// The messages the receiving side still waits for in the current run.
std::atomic<int64_t> messagesLeft{0};
Done* runDone = nullptr;

void CountMessage(MsgConnection*, MsgLib::Msg*) {
   if (messagesLeft.fetch_sub(1) == 1) {
      runDone->Signal();
   }
}

// An acceptor and a connection to it, with TLS or without.
struct MsgPair {
   explicit MsgPair(bool useSSL) {
      MsgLib::Init(useSSL);
      MsgLib::Start();
      MsgLib::RegisterMsgTypeListener(kMsgType, CountMessage);
      port = uint32_t(KelTest::FreeLoopbackPort());
      MsgLib::CreateAcceptor(
          "127.0.0.1", port,
          [this](MsgLib::Acceptor*, MsgConnection* connection, MsgLib::DeadCallback& dead) {
             server = connection;
             dead = [](MsgConnection*) {};
             accepted.Signal();
          },
          MsgLib::HostAddressCheck(), acceptor);
      MsgLib::Connect(
          "bench", KelTest::ToolThumbprint(KelTest::TestCerts().server), "127.0.0.1", int32_t(port),
          10000, [](MsgConnection*) {}, client);
      accepted.Wait();
   }
   ~MsgPair() {
      client->Close();
      server->Close();
      acceptor->Close();
   }

   uint32_t port = 0;
   Ref<MsgLib::Acceptor> acceptor;
   Ref<MsgConnection> client;
   Ref<MsgConnection> server;
   Done accepted;
};

// Each run writes kBytesPerRun in messages of the state's size (header included), all queued
// at once: the connection sends them one stream write at a time.
void MeasureMessages(benchmark::State& state, bool useSSL) {
   StartRuntime();
   const auto size = uint32_t(state.range(0));
   const int64_t perRun = int64_t(NetBench::kBytesPerRun / size);
   const std::unique_ptr<MsgPair> pair = MakeOnPool<MsgPair>(useSSL);
   Ref<MsgLib::Msg> msg(new MsgLib::Msg(size - MsgLib::kMsgHdrSize, kMsgType));
   std::fill_n(msg->GetBody(), msg->GetBodyLength(), 'x');
   Done done;
   runDone = &done;
   for (auto _ : state) {
      messagesLeft = perRun;
      for (int64_t i = 0; i < perRun; ++i) {
         pair->client->AsyncWrite(msg);
      }
      done.Wait();
   }
   runDone = nullptr;
   state.SetItemsProcessed(state.iterations() * perRun);
   state.SetBytesProcessed(state.iterations() * perRun * int64_t(size));
}

// A connected pair of the system's TCP streams, and over them TLS streams of the process's
// context (the one the message layer uses) once both handshakes are done.
struct StreamPair {
   explicit StreamPair(bool useSSL) {
      Ref<System::TCPServerSocket> listener;
      System::GetSystemFactory()->CreateTCPServerSocket(listener);
      const int32_t port = KelTest::FreeLoopbackPort();
      listener->Bind("127.0.0.1", port);
      Ref<System::TCPClientSocket> socket;
      System::GetSystemFactory()->CreateTCPClientSocket(socket);
      listener->AsyncAccept([this](System::ServerSocket*, Exception* error, System::Stream* in) {
         if (error != nullptr) {
            Fail(error->what());
         }
         reader = in;
         accepted.Signal();
      });
      socket->Connect("127.0.0.1", port);
      accepted.Wait();
      listener->Close();
      writer = socket;
      if (!useSSL) {
         return;
      }
      Ref<Ssl::SSLContext> context = Qord_GetSSLContext();
      Ref<Ssl::SSLStream> client, server;
      context->CreateSSLStream(writer.Get(), client);
      context->CreateSSLStream(reader.Get(), server);
      Done handshaken;
      auto check = [&handshaken](Ssl::SSLStream*, Exception* error) {
         if (error != nullptr) {
            Fail(error->what());
         }
         handshaken.Signal();
      };
      client->AsyncHandshake(Ssl::SSLStream::kClientHandshake, "",
                             KelTest::ToolThumbprint(KelTest::TestCerts().server), check);
      server->AsyncHandshake(Ssl::SSLStream::kServerHandshake, "", "", check);
      handshaken.Wait(2);
      writer = client;
      reader = server;
   }
   ~StreamPair() {
      writer->Close();
      reader->Close();
   }

   Ref<System::Stream> writer;
   Ref<System::Stream> reader;
   Done accepted;
};

// The reader takes at most what a connection's read buffer holds, as the connection does:
// the comparison is of the framing, the copy and the dispatch, not of the read size.
void MeasureStreams(benchmark::State& state, bool useSSL) {
   StartRuntime();
   const std::unique_ptr<StreamPair> pair = MakeOnPool<StreamPair>(useSSL);
   NetBench::MeasureTransfer(state, NetBench::StreamEnds{pair->writer.Get(), pair->reader.Get()},
                             size_t(MsgStream::kBufferSize));
   state.SetItemsProcessed(state.iterations() *
                           int64_t(NetBench::kBytesPerRun / size_t(state.range(0))));
}

void BM_MsgPlain(benchmark::State& state) {
   MeasureMessages(state, false);
}
void BM_StreamPlain(benchmark::State& state) {
   MeasureStreams(state, false);
}
void BM_MsgTls(benchmark::State& state) {
   MeasureMessages(state, true);
}
void BM_StreamTls(benchmark::State& state) {
   MeasureStreams(state, true);
}

BENCHMARK(BM_MsgPlain)->Arg(1024)->Arg(65536)->UseRealTime();
BENCHMARK(BM_StreamPlain)->Arg(1024)->Arg(65536)->UseRealTime();
BENCHMARK(BM_MsgTls)->Arg(1024)->Arg(65536)->UseRealTime();
BENCHMARK(BM_StreamTls)->Arg(1024)->Arg(65536)->UseRealTime();

} // namespace
