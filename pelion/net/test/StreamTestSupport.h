// What the stream tests share: descriptor pairs, a recorder of stream callbacks, TLS
// contexts over the test certificates, and a fixture with a running pool.
#pragma once

#include <gtest/gtest.h>

#include "lib/ssl/ssl.h"
#include "pelion/core/Exception.h"
#include "pelion/core/LogLevel.h"
#include "pelion/core/Ref.h"
#include "pelion/net/DescriptorStreamObjectAsio.h"
#include "pelion/net/GenericStream.h"
#include "pelion/net/SslStreamObject.h"
#include "pelion/net/Stream.h"
#include "pelion/net/TlsShortRead.h"
#include "pelion/system/IoLogger.h"
#include "pelion/system/ThreadPoolWorkBinder.h"
#include "pelion/system/test/PoolTestSupport.h"
#include "testsupport/SslTestCerts.h"

#include <boost/asio/ssl/context.hpp>
#include <openssl/ssl.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>

namespace Pelion::System::Testing {

// Two connected descriptors; whichever end the test did not hand on is closed at the end.
struct DescriptorPair {
   int first = -1;
   int second = -1;

   static DescriptorPair Sockets() {
      int fds[2];
      EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
      return DescriptorPair{fds[0], fds[1]};
   }
   // `first` reads, `second` writes.
   static DescriptorPair Pipe() {
      int fds[2];
      EXPECT_EQ(pipe(fds), 0);
      return DescriptorPair{fds[0], fds[1]};
   }
   // The end now belongs to someone else.
   int TakeFirst() { return std::exchange(first, -1); }
   int TakeSecond() { return std::exchange(second, -1); }
   void CloseSecond() {
      if (second != -1) {
         close(TakeSecond());
      }
   }

   DescriptorPair() = default;
   DescriptorPair(int a, int b) : first(a), second(b) {}
   DescriptorPair(DescriptorPair&& other) noexcept
       : first(std::exchange(other.first, -1)), second(std::exchange(other.second, -1)) {}
   DescriptorPair& operator=(DescriptorPair&&) = delete;
   ~DescriptorPair() {
      if (first != -1) close(first);
      if (second != -1) close(second);
   }
};

// What one stream callback reported. Shared with the callback, so a test that gives up
// waiting leaves nothing dangling.
class Outcome {
public:
   Stream::ReadCallback ReadCallback() {
      std::shared_ptr<State> state = this->state;
      return [state](Stream*, Exception* error, int bytes) { state->Record(error, bytes); };
   }
   Stream::WriteCallback WriteCallback() {
      std::shared_ptr<State> state = this->state;
      return [state](Stream*, Exception* error) { state->Record(error, 0); };
   }

   // True once the callback ran (within the deadline).
   bool Wait(std::chrono::milliseconds timeout = KelTest::kMustHappen) {
      std::unique_lock<std::mutex> hold(state->mutex);
      return state->changed.wait_for(hold, timeout, [this] { return state->calls > 0; });
   }
   int Calls() {
      std::lock_guard<std::mutex> hold(state->mutex);
      return state->calls;
   }
   bool Succeeded() {
      std::lock_guard<std::mutex> hold(state->mutex);
      return state->calls == 1 && !state->error;
   }
   // The exception's class matches E.
   template <typename E> bool FailedWith() {
      std::lock_guard<std::mutex> hold(state->mutex);
      return state->error && dynamic_cast<E*>(state->error.get()) != nullptr;
   }
   std::string Message() {
      std::lock_guard<std::mutex> hold(state->mutex);
      return state->error ? state->error->what() : "";
   }
   int Bytes() {
      std::lock_guard<std::mutex> hold(state->mutex);
      return state->bytes;
   }
   std::thread::id Thread() {
      std::lock_guard<std::mutex> hold(state->mutex);
      return state->thread;
   }

private:
   struct State {
      void Record(Exception* reported, int count) {
         std::lock_guard<std::mutex> hold(mutex);
         ++calls;
         bytes = count;
         error.reset(reported != nullptr ? reported->Clone() : nullptr);
         thread = std::this_thread::get_id();
         changed.notify_all();
      }
      std::mutex mutex;
      std::condition_variable changed;
      int calls = 0;
      int bytes = 0;
      std::shared_ptr<Exception> error;
      std::thread::id thread;
   };
   std::shared_ptr<State> state = std::make_shared<State>();
};

// The error code one transport completion reported.
class CodeOutcome {
public:
   StreamIoObject::WaitCompletion Completion() {
      std::shared_ptr<Codes> codes = this->codes;
      return [codes](const boost::system::error_code& error) { codes->Add(error); };
   }
   // The last code reported once the completion ran.
   boost::system::error_code Wait() {
      EXPECT_TRUE(codes->WaitFor(1));
      const std::vector<boost::system::error_code> all = codes->All();
      return all.empty() ? boost::system::error_code() : all.back();
   }

private:
   // The completion may outlive the outcome.
   using Codes = KelTest::RecordedValues<boost::system::error_code>;
   std::shared_ptr<Codes> codes = std::make_shared<Codes>();
};

// Server and client contexts over the test certificates; the client trusts the test CA.
struct TlsContexts {
   boost::asio::ssl::context server{boost::asio::ssl::context::tls_server};
   boost::asio::ssl::context client{boost::asio::ssl::context::tls_client};

   // maxVersion 0: whatever both ends offer.
   explicit TlsContexts(int maxVersion = 0) {
      const KelTest::SslTestCerts& certs = KelTest::TestCerts();
      server.use_certificate_chain_file(certs.server);
      server.use_private_key_file(certs.key, boost::asio::ssl::context::pem);
      client.load_verify_file(certs.caCert);
      client.set_verify_mode(boost::asio::ssl::verify_peer);
      if (maxVersion != 0) {
         SSL_CTX_set_max_proto_version(server.native_handle(), maxVersion);
         SSL_CTX_set_max_proto_version(client.native_handle(), maxVersion);
      }
   }
};

// Runs the client and server handshakes of two TLS layers at once; their outcomes.
inline std::pair<boost::system::error_code, boost::system::error_code>
Handshake(SslStreamObject* client, SslStreamObject* server, int32_t clientKind = 0,
          int32_t serverKind = 1) {
   CodeOutcome clientDone, serverDone;
   client->AsyncHandshake(clientKind, clientDone.Completion());
   server->AsyncHandshake(serverKind, serverDone.Completion());
   return {clientDone.Wait(), serverDone.Wait()};
}

// Two TLS layers over the ends of a socket pair, their handshakes done.
struct TlsConnection {
   Ref<StreamIoObject> clientBelow;
   Ref<StreamIoObject> serverBelow;
   Ref<SslStreamObject> client;
   Ref<SslStreamObject> server;

   TlsConnection(boost::asio::io_context& io, TlsContexts& contexts) {
      DescriptorPair pair = DescriptorPair::Sockets();
      clientBelow = new DescriptorStreamObjectAsio(io, pair.TakeFirst());
      serverBelow = new DescriptorStreamObjectAsio(io, pair.TakeSecond());
      clientBelow->CreateSslStreamObject(contexts.client, client);
      serverBelow->CreateSslStreamObject(contexts.server, server);
      auto [clientError, serverError] = Handshake(client.Get(), server.Get());
      EXPECT_FALSE(clientError) << clientError.message();
      EXPECT_FALSE(serverError) << serverError.message();
   }
};

// A generic stream over `io` that reads the end of the stream, also a truncated TLS one, as
// an ordinary end.
inline Ref<GenericStream> EndTolerantStream(StreamIoObject* io) {
   Ref<GenericStream> stream = new GenericStream(io);
   const boost::system::error_code ends[] = {boost::asio::error::eof, TlsShortReadError()};
   stream->SetIgnoredReadErrors(ends, 2);
   return stream;
}

// A running asio pool with the test thread enlisted, and the TLS library loaded.
class StreamTest : public AsioPoolTest {
protected:
   // The process ignores SIGPIPE, as the program's start-up makes it: writes to a closed
   // peer fail instead.
   static void SetUpTestSuite() {
      signal(SIGPIPE, SIG_IGN);
      SSLLoadSharedLibraries();
   }

   void SetUp() override { pool = StartPool(); }

   boost::asio::io_context& Io() { return GetCurrentWorkBinder()->GetIoService(); }

   // Traces of the stream layer reach the log capture while the test runs.
   void TraceIo() { GetIoLogger()->level = Service::kLogTrivia; }

   ThreadPool* pool = nullptr;
};

} // namespace Pelion::System::Testing
