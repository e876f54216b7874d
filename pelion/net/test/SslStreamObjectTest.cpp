// TLS transport objects over socket pairs, with certificates the openssl tool made: transfers,
// descriptions, close, renegotiation and TLS inside TLS.
#include <gtest/gtest.h>

#include "lib/ssl/sslFunctions.h"
#include "pelion/core/Exception.h"
#include "pelion/net/AnonPipeBindingInfo.h"
#include "pelion/net/AsioErrorMapping.h"
#include "pelion/net/DescriptorStreamObjectAsio.h"
#include "pelion/net/FdIoObject.h"
#include "pelion/net/GenericStream.h"
#include "pelion/net/SSLBindingInfo.h"
#include "pelion/net/TlsShortRead.h"
#include "pelion/net/test/StreamTestSupport.h"
#include "pelion/system/SSLException.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ssl/error.hpp>
#include <openssl/ssl.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Pelion;
using namespace Pelion::System;
using namespace Pelion::System::Testing;
using namespace KelTest;

class TestSslBinding : public SSLBindingInfo, public ObjectImpl {
public:
   std::string GetThumbprint() const override { return {}; }
};

class SslStreamObjectTest : public StreamTest {
protected:
   // Reads until `size` bytes arrived or the stream ended.
   static std::string ReadAll(Stream* stream, size_t size) {
      std::string received;
      std::vector<char> buffer(65536);
      while (received.size() < size) {
         Outcome read;
         stream->AsyncRead(buffer.data(), static_cast<int32_t>(buffer.size()), read.ReadCallback());
         EXPECT_TRUE(read.Wait());
         EXPECT_TRUE(read.Succeeded()) << read.Message();
         if (read.Bytes() <= 0) {
            break;
         }
         received.append(buffer.data(), static_cast<size_t>(read.Bytes()));
      }
      return received;
   }
   // Sends `text` from one stream and reads it at the other.
   static void Exchange(Stream* from, Stream* to, const std::string& text) {
      Outcome written;
      from->AsyncWrite(text.data(), static_cast<int32_t>(text.size()), written.WriteCallback());
      EXPECT_TRUE(ReadAll(to, text.size()) == text);
      ASSERT_TRUE(written.Wait());
      EXPECT_TRUE(written.Succeeded()) << written.Message();
   }

   TlsContexts contexts;
};

std::string Pattern(size_t size) {
   std::string text(size, '\0');
   for (size_t i = 0; i < size; ++i) {
      text[i] = static_cast<char>(i * 31 + i / 256);
   }
   return text;
}

TEST_F(SslStreamObjectTest, TransfersBothWaysThroughTheTlsLayer) {
   TlsConnection tls(Io(), contexts);
   EXPECT_TRUE(std::regex_match(tls.client->ToString(),
                                std::regex("<SSL\\(<io_obj p:0x[0-9a-f]+, h:[0-9]+, >\\)>")))
       << tls.client->ToString();
   EXPECT_EQ(tls.client->GetNativeHandle(), tls.clientBelow->GetNativeHandle());
   ASSERT_NE(tls.client->GetSslHandle(), nullptr);

   Ref<GenericStream> client = EndTolerantStream(tls.client.Get());
   Ref<GenericStream> server = EndTolerantStream(tls.server.Get());
   Exchange(client.Get(), server.Get(), Pattern(3 << 20));

   server->Write("sync reply", 10);
   char buffer[32];
   EXPECT_EQ(std::string(buffer, static_cast<size_t>(client->Read(buffer, sizeof buffer))),
             "sync reply");

   // A zero-size read waits, through the descriptor below, until data is readable.
   Outcome zero;
   client->AsyncRead(buffer, 0, zero.ReadCallback());
   server->Write("x", 1);
   ASSERT_TRUE(zero.Wait());
   EXPECT_TRUE(zero.Succeeded());
}

TEST_F(SslStreamObjectTest, TlsDescriptionsHereOtherKindsFromBelow) {
   DescriptorPair pair = DescriptorPair::Sockets();
   Ref<StreamIoObject> below = new FdIoObject(Io(), pair.TakeFirst());
   Ref<SslStreamObject> tls;
   below->CreateSslStreamObject(contexts.client, tls);

   Ref<BindingInfo> local, peer;
   EXPECT_TRUE(tls->QueryBindingInfo(typeid(SSLBindingInfo), local, peer));
   EXPECT_FALSE(local);
   EXPECT_FALSE(peer);

   Ref<SSLBindingInfo> mine = new TestSslBinding();
   Ref<SSLBindingInfo> theirs = new TestSslBinding();
   tls->SetBindingInfo(mine.Get(), theirs.Get());
   EXPECT_TRUE(tls->QueryBindingInfo(typeid(SSLBindingInfo), local, peer));
   EXPECT_EQ(local, mine);
   EXPECT_EQ(peer, theirs);

   EXPECT_TRUE(tls->QueryBindingInfo(typeid(AnonPipeBindingInfo), local, peer));
   ASSERT_TRUE(local);
   EXPECT_EQ(local->ToString(), "<fd " + std::to_string(below->GetNativeHandle()) + ">");

   // A kind nobody has: false, and the caller's references stay as they were.
   Ref<BindingInfo> keptLocal = local, keptPeer = peer;
   EXPECT_FALSE(tls->QueryBindingInfo(typeid(BindingInfo), local, peer));
   EXPECT_EQ(local, keptLocal);
   EXPECT_EQ(peer, keptPeer);

   // Zero-length writes: the pipe object below has no readiness waits.
   Ref<GenericStream> stream = EndTolerantStream(tls.Get());
   Outcome written;
   stream->AsyncWrite("", 0, written.WriteCallback());
   ASSERT_TRUE(written.Wait());
   EXPECT_TRUE(written.Succeeded()) << written.Message();
}

TEST_F(SslStreamObjectTest, CloseSendsTheAlertAndAbortsPendingReads) {
   TlsConnection tls(Io(), contexts);
   Ref<GenericStream> client = EndTolerantStream(tls.client.Get());
   Ref<GenericStream> server = new GenericStream(tls.server.Get());
   server->IgnoreEndOfFile();

   char clientBuffer[16];
   Outcome aborted;
   client->AsyncRead(clientBuffer, sizeof clientBuffer, aborted.ReadCallback());
   char serverBuffer[16];
   Outcome end;
   server->AsyncRead(serverBuffer, sizeof serverBuffer, end.ReadCallback());

   client->Close();
   EXPECT_FALSE(tls.client->IsOpen());
   EXPECT_FALSE(tls.clientBelow->IsOpen());
   EXPECT_EQ(tls.client->GetNativeHandle(), -1);
   ASSERT_TRUE(aborted.Wait());
   EXPECT_TRUE(aborted.FailedWith<CanceledException>()) << aborted.Message();
   // The peer saw the alert: a clean end, not a truncation.
   ASSERT_TRUE(end.Wait());
   EXPECT_TRUE(end.Succeeded()) << end.Message();
   EXPECT_EQ(end.Bytes(), 0);
   tls.client->Close();
}

TEST_F(SslStreamObjectTest, CallbackMayCloseItsOwnStream) {
   TlsConnection tls(Io(), contexts);
   Ref<GenericStream> client = EndTolerantStream(tls.client.Get());
   Ref<GenericStream> server = EndTolerantStream(tls.server.Get());
   char buffer[8];
   ThreadTestFlag closed;
   client->AsyncRead(buffer, sizeof buffer, [&closed](Stream* stream, Exception*, int) {
      stream->Close();
      closed.Raise();
   });
   server->Write("bye", 3);
   ASSERT_TRUE(closed.WaitFor(kMustHappen));
   EXPECT_FALSE(tls.clientBelow->IsOpen());
   Outcome end;
   server->AsyncRead(buffer, sizeof buffer, end.ReadCallback());
   ASSERT_TRUE(end.Wait());
   EXPECT_TRUE(end.Succeeded()) << end.Message();
   EXPECT_EQ(end.Bytes(), 0);
}

// The closer holds a lock that the completion running in the strand waits for: the close can
// neither run there now nor beside that completion, which drives the same TLS engine.
TEST_F(SslStreamObjectTest, ACloseBehindACompletionWaitingForTheClosersLockRunsAfterIt) {
   TlsConnection tls(Io(), contexts);
   Ref<GenericStream> server = new GenericStream(tls.server.Get());
   server->IgnoreEndOfFile();
   struct Shared {
      std::mutex closersLock;
      // Relaxed: the closer learns of it without synchronising with the strand, as a real one
      // that only holds its lock.
      std::atomic<bool> entered{false};
      ThreadTestFlag left;
      char buffer[8];
      boost::system::error_code nextRead;
      KelTest::RecordedValues<boost::system::error_code> queuedWrite;
   };
   auto shared = std::make_shared<Shared>();
   std::unique_lock<std::mutex> closing(shared->closersLock);
   Ref<SslStreamObject> client = tls.client;
   client->AsyncReadSome(boost::asio::buffer(shared->buffer),
                         [shared, client](const boost::system::error_code&, uint32_t) {
                            shared->entered.store(true, std::memory_order_relaxed);
                            { std::lock_guard<std::mutex> wait(shared->closersLock); }
                            // The caller's next read, accepted after the close.
                            client->AsyncReadSome(
                                boost::asio::buffer(shared->buffer),
                                [shared](const boost::system::error_code& error, uint32_t) {
                                   shared->nextRead = error;
                                   shared->left.Raise();
                                });
                         });
   server->Write("x", 1);
   ASSERT_TRUE(WaitUntil([&] { return shared->entered.load(std::memory_order_relaxed); }));
   // Queued behind the completion; its buffer is the caller's to free once Close returns.
   client->AsyncWrite(boost::asio::buffer("queued", 6),
                      [shared](const boost::system::error_code& error, uint32_t) {
                         shared->queuedWrite.Add(error);
                      });

   const auto start = std::chrono::steady_clock::now();
   client->Close();
   EXPECT_LE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
   EXPECT_FALSE(client->IsOpen());
   char serverBuffer[8];
   Outcome end;
   server->AsyncRead(serverBuffer, sizeof serverBuffer, end.ReadCallback());
   closing.unlock();

   ASSERT_TRUE(shared->left.WaitFor());
   EXPECT_EQ(shared->nextRead, boost::asio::error::operation_aborted) << shared->nextRead.message();
   ASSERT_TRUE(shared->queuedWrite.WaitFor(1));
   EXPECT_EQ(shared->queuedWrite.All(),
             std::vector<boost::system::error_code>{boost::asio::error::operation_aborted});
   // The alert went out once the completion was done, and nothing before it.
   ASSERT_TRUE(end.Wait());
   EXPECT_TRUE(end.Succeeded()) << end.Message();
   EXPECT_EQ(end.Bytes(), 0);
}

// No thread runs the strand for a while, as on a loaded machine: no completion of the caller's
// can be holding it, so the close is waited for and has run when Close returns.
TEST_F(SslStreamObjectTest, ACloseWaitsForAStrandThatNoThreadRunsYet) {
   boost::asio::io_context io;
   auto work = boost::asio::make_work_guard(io);
   std::thread handshakes([&io] { io.run(); });
   TlsConnection tls(io, contexts);
   io.stop();
   handshakes.join();
   io.restart();

   const std::chrono::milliseconds late(600);
   std::thread lateRunner([&io, late] {
      std::this_thread::sleep_for(late);
      io.run();
   });
   const auto start = std::chrono::steady_clock::now();
   tls.client->Close();
   EXPECT_GE(std::chrono::steady_clock::now() - start, late);
   EXPECT_FALSE(tls.clientBelow->IsOpen());
   work.reset();
   io.stop();
   lateRunner.join();
}

TEST_F(SslStreamObjectTest, PeerVanishingWithoutAlertIsATruncation) {
   for (bool tolerant : {false, true}) {
      SCOPED_TRACE(tolerant);
      TlsConnection tls(Io(), contexts);
      Ref<GenericStream> server;
      if (tolerant) {
         server = EndTolerantStream(tls.server.Get());
      } else {
         server = new GenericStream(tls.server.Get());
         server->IgnoreEndOfFile();
      }
      // The client's end stops sending without an alert (a close could reset the connection
      // over the unread session tickets).
      ASSERT_EQ(shutdown(tls.clientBelow->GetNativeHandle(), SHUT_WR), 0);
      char buffer[16];
      Outcome read;
      server->AsyncRead(buffer, sizeof buffer, read.ReadCallback());
      ASSERT_TRUE(read.Wait());
      EXPECT_EQ(read.Bytes(), 0);
      EXPECT_EQ(read.Succeeded(), tolerant) << read.Message();
   }
}

TEST_F(SslStreamObjectTest, CloseDoesNotWaitForAPeerThatNeitherReadsNorAnswers) {
   TlsConnection tls(Io(), contexts);
   Ref<GenericStream> client = EndTolerantStream(tls.client.Get());
   // The peer reads nothing, so this write fills the socket and stays pending.
   const std::string flood = Pattern(16 << 20);
   Outcome written;
   client->AsyncWrite(flood.data(), static_cast<int32_t>(flood.size()), written.WriteCallback());
   EXPECT_FALSE(written.Wait(kMustNotHappen));

   auto start = std::chrono::steady_clock::now();
   client->Close();
   EXPECT_LE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
   ASSERT_TRUE(written.Wait());
   EXPECT_TRUE(written.FailedWith<CanceledException>());
}

TEST_F(SslStreamObjectTest, HandshakeFailureArrivesInTheTlsCategory) {
   TlsContexts untrusting;
   // A client that trusts no authority refuses the server's certificate.
   boost::asio::ssl::context client(boost::asio::ssl::context::tls_client);
   client.set_verify_mode(boost::asio::ssl::verify_peer);
   DescriptorPair pair = DescriptorPair::Sockets();
   Ref<StreamIoObject> clientBelow = new DescriptorStreamObjectAsio(Io(), pair.TakeFirst());
   Ref<StreamIoObject> serverBelow = new DescriptorStreamObjectAsio(Io(), pair.TakeSecond());
   Ref<SslStreamObject> clientTls, serverTls;
   clientBelow->CreateSslStreamObject(client, clientTls);
   serverBelow->CreateSslStreamObject(untrusting.server, serverTls);
   CodeOutcome clientDone, serverDone;
   clientTls->AsyncHandshake(SslStreamObject::kClientHandshake, clientDone.Completion());
   serverTls->AsyncHandshake(SslStreamObject::kServerHandshake, serverDone.Completion());
   boost::system::error_code error = clientDone.Wait();
   EXPECT_EQ(&error.category(), &boost::asio::error::get_ssl_category());
   std::shared_ptr<Exception> mapped;
   ErrorCodeToException(error, mapped);
   EXPECT_NE(dynamic_cast<Ssl::SSLException*>(mapped.get()), nullptr);
   clientBelow->Close();
   serverDone.Wait();
}

TEST_F(SslStreamObjectTest, RenegotiationUnderTls12) {
   TlsContexts tls12(TLS1_2_VERSION);
   // OpenSSL 3 servers refuse a renegotiation that the client asks for unless allowed.
   SSL_CTX_set_options(tls12.server.native_handle(), SSL_OP_ALLOW_CLIENT_RENEGOTIATION);
   for (bool byClient : {true, false}) {
      SCOPED_TRACE(byClient ? "client asks" : "server asks");
      TlsConnection tls(Io(), tls12);
      // The library has no wrapper of its own for this one.
      ASSERT_EQ(std::string(SSL_get_versionFn(tls.client->GetSslHandle())), "TLSv1.2");
      SslStreamObject* asking = byClient ? tls.client.Get() : tls.server.Get();
      Ref<GenericStream> from = EndTolerantStream(asking);
      Ref<GenericStream> to = EndTolerantStream(byClient ? tls.server.Get() : tls.client.Get());

      // The other end's pending read answers the new handshake.
      char buffer[16];
      Outcome read;
      to->AsyncRead(buffer, sizeof buffer, read.ReadCallback());
      CodeOutcome renegotiated;
      asking->AsyncHandshake(SslStreamObject::kRenegotiation, renegotiated.Completion());
      boost::system::error_code error = renegotiated.Wait();
      EXPECT_FALSE(error) << error.message();
      EXPECT_GE(SSL_ctrl(asking->GetSslHandle(), SSL_CTRL_GET_TOTAL_RENEGOTIATIONS, 0, nullptr), 1);

      from->Write("after", 5);
      ASSERT_TRUE(read.Wait());
      EXPECT_TRUE(read.Succeeded()) << read.Message();
      EXPECT_EQ(std::string(buffer, static_cast<size_t>(read.Bytes())), "after");
      Exchange(to.Get(), from.Get(), Pattern(100000));
   }
}

TEST_F(SslStreamObjectTest, TlsInsideTls) {
   TlsConnection outer(Io(), contexts);
   Ref<SslStreamObject> innerClient, innerServer;
   outer.client->CreateSslStreamObject(contexts.client, innerClient);
   outer.server->CreateSslStreamObject(contexts.server, innerServer);
   auto [clientError, serverError] = Handshake(innerClient.Get(), innerServer.Get());
   ASSERT_FALSE(clientError) << clientError.message();
   ASSERT_FALSE(serverError) << serverError.message();
   EXPECT_EQ(innerClient->ToString().rfind("<SSL(<SSL(<io_obj p:0x", 0), 0u);
   EXPECT_NE(innerClient->GetSslHandle(), outer.client->GetSslHandle());

   Ref<GenericStream> client = EndTolerantStream(innerClient.Get());
   Ref<GenericStream> server = EndTolerantStream(innerServer.Get());
   Exchange(client.Get(), server.Get(), Pattern(1 << 20));
   Exchange(server.Get(), client.Get(), "inner reply");

   Ref<SslStreamObject> third;
   EXPECT_THROW(innerClient->CreateSslStreamObject(contexts.client, third), NotSupportedException);

   // Closing the inner layer closes the chain; the peer reads a clean end.
   char buffer[8];
   Outcome end;
   server->AsyncRead(buffer, sizeof buffer, end.ReadCallback());
   client->Close();
   EXPECT_FALSE(outer.client->IsOpen());
   EXPECT_FALSE(outer.clientBelow->IsOpen());
   ASSERT_TRUE(end.Wait());
   EXPECT_TRUE(end.Succeeded()) << end.Message();
   EXPECT_EQ(end.Bytes(), 0);
}

} // namespace
