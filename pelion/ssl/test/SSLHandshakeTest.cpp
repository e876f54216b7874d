// Real TLS handshakes over loopback TCP with certificates the openssl tool made: peer
// verification by name and thumbprint, the descriptions after the handshake, the listener
// wrapper and the protocol floor, with the tool as the outside oracle.
#include "pelion/ssl/SSLContext.h"
#include "pelion/ssl/SSLServerSocket.h"
#include "pelion/ssl/SSLVerifyException.h"

#include "pelion/crypto/KeyStore.h"
#include "pelion/net/SSLBindingInfo.h"
#include "pelion/net/test/SocketTestSupport.h"
#include "pelion/ssl/test/TestTlsContext.h"
#include "testsupport/LoopbackPort.h"
#include "testsupport/SslTestCerts.h"
#include "testsupport/Waits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>

namespace Pelion::Ssl {
namespace {

using namespace Pelion::System;
using namespace Pelion::System::Testing;

using Pelion::Ssl::Testing::TestKeyStore;
using Pelion::Ssl::Testing::TestTlsContext;

// The service's TLS listener over a TCP listener bound to a free loopback port.
Ref<ServerSocket> LoopbackListener(SSLContext* service, int32_t& port) {
   Ref<TCPServerSocket> tcpServer;
   GetSystemFactory()->CreateTCPServerSocket(tcpServer);
   port = KelTest::FreeLoopbackPort();
   tcpServer->Bind("127.0.0.1", port);
   Ref<ServerSocket> listener;
   service->CreateSSLServerSocket(tcpServer.Get(), listener);
   return listener;
}

std::string Lower(std::string text) {
   std::transform(text.begin(), text.end(), text.begin(),
                  [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
   return text;
}

// The thumbprint of the end's description; "(none)" without one.
std::string PeerThumbprint(Stream* stream, bool peerSide = true) {
   Ref<BindingInfo> local, peer;
   stream->QueryBindingInfo(typeid(SSLBindingInfo), local, peer);
   Ref<BindingInfo> wanted = peerSide ? peer : local;
   auto* tls = dynamic_cast<SSLBindingInfo*>(wanted.Get());
   return tls != nullptr ? tls->GetThumbprint() : "(none)";
}

class SSLHandshakeTest : public SocketTest {
protected:
   static void SetUpTestSuite() {
      StreamTest::SetUpTestSuite();
      SetClientCaFile(KelTest::TestCerts().caCert, "");
   }

   // Everything goes before the pool does.
   void TearDown() override {
      client = nullptr;
      server = nullptr;
      tcp.reset();
      SocketTest::TearDown();
   }

   // The server end handshakes asynchronously while the client end's synchronous handshake
   // runs here; the client's exception is returned ("" on success).
   std::string Handshake(SSLContext* clientContext, SSLContext* serverContext,
                         const std::string& name, const std::string& thumbprint,
                         Outcome& serverDone) {
      tcp = std::make_unique<TcpConnection>(false);
      clientContext->CreateSSLStream(tcp->client.Get(), client);
      serverContext->CreateSSLStream(tcp->accepted.Get(), server);
      server->AsyncHandshake(SSLStream::kServerHandshake, "", "", serverDone.WriteCallback());
      std::string failure;
      try {
         client->ClientHandshake(name, thumbprint);
      } catch (const SSLVerifyException& e) {
         failure = std::string("verify: ") + e.GetText();
      } catch (const Exception& e) {
         failure = e.what();
      }
      if (!failure.empty()) {
         client->Close();
      }
      EXPECT_TRUE(serverDone.Wait());
      return failure;
   }

   // Its destruction closes the plain streams under the TLS ones.
   std::unique_ptr<TcpConnection> tcp;
   Ref<SSLStream> client;
   Ref<SSLStream> server;
};

TEST_F(SSLHandshakeTest, ClientAcceptsByTrustedNameOrByThumbprintOnly) {
   const KelTest::SslTestCerts& certs = KelTest::TestCerts();
   const std::string selfSignedPrint = KelTest::ToolThumbprint(certs.selfSigned);
   const std::string serverPrint = KelTest::ToolThumbprint(certs.server);
   struct Case {
      const char* label;
      std::string serverCert;
      std::string name;
      std::string thumbprint;
      const char* refusal; // null: accepted
   };
   const Case cases[] = {
       {"trusted chain and name", certs.server, "server.test", "", nullptr},
       {"trusted chain, wildcard name", certs.server, "a.wild.test", "", nullptr},
       {"trusted chain and IP address", certs.server, "127.0.0.1", "", nullptr},
       {"trusted chain, wrong name", certs.server, "other.test", "",
        "Host name does not match the subject name(s) in certificate."},
       {"both expectations empty", certs.server, "", "", "verify: "},
       {"untrusted chain, right thumbprint", certs.selfSigned, "other.test", selfSignedPrint,
        nullptr},
       {"thumbprint in lower case", certs.selfSigned, "", Lower(selfSignedPrint), nullptr},
       {"untrusted chain, right name", certs.selfSigned, "server.test", "",
        "self-signed certificate"},
       {"untrusted chain, wrong thumbprint", certs.selfSigned, "server.test", serverPrint,
        "self-signed certificate"},
       {"trusted but expired", certs.expired, "server.test", "", "expired"},
       {"trusted but client usage only", certs.clientOnly, "server.test", "",
        "Non server auth key usage."},
       {"trusted but version 1", certs.version1, "server.test", "", "version less than 3"},
   };
   Ref<SSLContext> clientContext = TestTlsContext(certs.server, false);
   for (const auto& c : cases) {
      SCOPED_TRACE(c.label);
      Ref<SSLContext> serverContext = TestTlsContext(c.serverCert, true);
      Outcome serverDone;
      std::string failure =
          Handshake(clientContext.Get(), serverContext.Get(), c.name, c.thumbprint, serverDone);
      if (c.refusal == nullptr) {
         EXPECT_EQ(failure, "");
         EXPECT_TRUE(serverDone.Succeeded()) << serverDone.Message();
         EXPECT_EQ(PeerThumbprint(client.Get()), KelTest::ToolThumbprint(c.serverCert));
         EXPECT_EQ(PeerThumbprint(client.Get(), false), serverPrint);
         // The stream carries data both ways once the handshake is done.
         client->Write("ping", 4);
         char buffer[8];
         EXPECT_EQ(std::string(buffer, server->Read(buffer, sizeof buffer)), "ping");
         server->Write("pong", 4);
         EXPECT_EQ(std::string(buffer, client->Read(buffer, sizeof buffer)), "pong");
      } else {
         EXPECT_EQ(failure.rfind("verify: ", 0), 0u) << failure;
         EXPECT_NE(failure.find(c.refusal), std::string::npos) << failure;
         EXPECT_FALSE(serverDone.Succeeded());
         EXPECT_EQ(PeerThumbprint(client.Get()), "(none)");
      }
      client->Close();
      server->Close();
   }
}

TEST_F(SSLHandshakeTest, ServiceContextRecordsClientCertificateWithoutRequiringOne) {
   const KelTest::SslTestCerts& certs = KelTest::TestCerts();
   Ref<SSLContext> service = TestTlsContext(certs.server, true);

   // The service context as client presents its certificate; the verdict on it (untrusted
   // here) does not stop the server.
   Ref<SSLContext> peer = TestTlsContext(certs.selfSigned, true);
   Outcome withCert;
   EXPECT_EQ(
       Handshake(peer.Get(), service.Get(), "", KelTest::ToolThumbprint(certs.server), withCert),
       "");
   EXPECT_TRUE(withCert.Succeeded()) << withCert.Message();
   EXPECT_EQ(PeerThumbprint(server.Get()), KelTest::ToolThumbprint(certs.selfSigned));
   EXPECT_EQ(PeerThumbprint(server.Get()).size(), 59u);
   EXPECT_EQ(PeerThumbprint(server.Get(), false), KelTest::ToolThumbprint(certs.server));
   client->Close();
   server->Close();

   // A client with no certificate at all: plain asio context over the transport object.
   TcpConnection tcp(false);
   service->CreateSSLStream(tcp.accepted.Get(), server);
   Outcome serverDone;
   server->AsyncHandshake(SSLStream::kServerHandshake, "", "", serverDone.WriteCallback());
   TlsContexts plain;
   Ref<SslStreamObject> bare;
   dynamic_cast<GenericStream*>(tcp.client.Get())
       ->GetIoObject()
       ->CreateSslStreamObject(plain.client, bare);
   CodeOutcome bareDone;
   bare->AsyncHandshake(SslStreamObject::kClientHandshake, bareDone.Completion());
   EXPECT_FALSE(bareDone.Wait());
   ASSERT_TRUE(serverDone.Wait());
   EXPECT_TRUE(serverDone.Succeeded()) << serverDone.Message();
   EXPECT_EQ(PeerThumbprint(server.Get()), "(none)");
   EXPECT_EQ(PeerThumbprint(server.Get(), false), KelTest::ToolThumbprint(certs.server));
   bare->Close();
   server->Close();
}

TEST_F(SSLHandshakeTest, AsynchronousHandshakeUnknownKindAndEndsOfTheStream) {
   Ref<SSLContext> clientContext = TestTlsContext(KelTest::TestCerts().server, false);
   Ref<SSLContext> serverContext = TestTlsContext(KelTest::TestCerts().server, true);
   TcpConnection tcp(false);
   clientContext->CreateSSLStream(tcp.client.Get(), client);
   serverContext->CreateSSLStream(tcp.accepted.Get(), server);

   // Expectations that do not fit the verification record are refused before any handshake.
   EXPECT_THROW(client->ClientHandshake("server.test", std::string(61, 'A')),
                InvalidArgumentException);
   EXPECT_THROW(client->ClientHandshake(std::string(512, 'a'), ""), InvalidArgumentException);

   Outcome unknown;
   client->AsyncHandshake(2, "server.test", "", unknown.WriteCallback());
   ASSERT_TRUE(unknown.Wait());
   EXPECT_TRUE(unknown.FailedWith<NotSupportedException>()) << unknown.Message();

   Outcome serverDone, clientDone;
   server->AsyncHandshake(SSLStream::kServerHandshake, "", "", serverDone.WriteCallback());
   client->AsyncHandshake(SSLStream::kClientHandshake, "server.test", "",
                          clientDone.WriteCallback());
   ASSERT_TRUE(clientDone.Wait());
   ASSERT_TRUE(serverDone.Wait());
   EXPECT_TRUE(clientDone.Succeeded()) << clientDone.Message();
   EXPECT_TRUE(serverDone.Succeeded()) << serverDone.Message();
   EXPECT_EQ(PeerThumbprint(client.Get()), KelTest::ToolThumbprint(KelTest::TestCerts().server));

   // The end of the peer's stream reads as 0 bytes, with or without its close-notify alert.
   char buffer[8];
   client->Close();
   EXPECT_EQ(server->Read(buffer, sizeof buffer), 0);
   {
      TcpConnection third(false);
      Ref<SSLStream> abrupt, other;
      clientContext->CreateSSLStream(third.client.Get(), abrupt);
      serverContext->CreateSSLStream(third.accepted.Get(), other);
      Outcome otherDone;
      other->AsyncHandshake(SSLStream::kServerHandshake, "", "", otherDone.WriteCallback());
      abrupt->ClientHandshake("server.test", "");
      ASSERT_TRUE(otherDone.Wait());
      third.client->Close(); // the transport below, no alert
      EXPECT_EQ(other->Read(buffer, sizeof buffer), 0);
      other->Close();
   }

   // A refused peer reaches the callback as the verification exception.
   TcpConnection second(false);
   clientContext->CreateSSLStream(second.client.Get(), client);
   serverContext->CreateSSLStream(second.accepted.Get(), server);
   Outcome refusedServer, refused;
   server->AsyncHandshake(SSLStream::kServerHandshake, "", "", refusedServer.WriteCallback());
   client->AsyncHandshake(SSLStream::kClientHandshake, "", "", refused.WriteCallback());
   ASSERT_TRUE(refused.Wait());
   EXPECT_TRUE(refused.FailedWith<SSLVerifyException>()) << refused.Message();
   client->Close();
   EXPECT_TRUE(refusedServer.Wait());
}

// A TLS stream that goes while its close waits in the layer's strand behind a completion (one
// that waits for the closer, as the HTTP service's stop does) leaves its transport open until
// that close has run: closed at once, the transport lost the close-notify alert, and its close
// raced with the strand's use of the descriptor.
TEST_F(SSLHandshakeTest, ATransportOutlivesItsTlsStreamUntilTheQueuedCloseRan) {
   Ref<SSLContext> clientContext = TestTlsContext(KelTest::TestCerts().server, false);
   Ref<SSLContext> serverContext = TestTlsContext(KelTest::TestCerts().server, true);
   Outcome serverDone;
   ASSERT_EQ(Handshake(clientContext.Get(), serverContext.Get(), "server.test", "", serverDone),
             "");
   // The TLS stream holds its transport alone, as an accepted connection's does.
   tcp->client = nullptr;
   Ref<StreamIoObject> layer = dynamic_cast<GenericStream&>(*client).GetIoObject();
   std::mutex closersLock;
   std::unique_lock<std::mutex> closing(closersLock);
   std::atomic<bool> entered{false};
   char buffer[8];
   layer->AsyncReadSome(boost::asio::buffer(buffer),
                        [&](const boost::system::error_code&, uint32_t) {
                           entered = true;
                           std::lock_guard<std::mutex> wait(closersLock);
                        });
   server->Write("x", 1);
   ASSERT_TRUE(KelTest::WaitUntil([&] { return entered.load(); }));
   client = nullptr;
   layer = nullptr;
   closing.unlock();

   // The server's TLS layer reads the alert as the end of the stream, not as a truncation.
   auto end = std::make_shared<std::promise<boost::system::error_code>>();
   std::future<boost::system::error_code> ended = end->get_future();
   dynamic_cast<GenericStream&>(*server).GetIoObject()->AsyncReadSome(
       boost::asio::buffer(buffer),
       [end](const boost::system::error_code& error, uint32_t) { end->set_value(error); });
   ASSERT_EQ(ended.wait_for(KelTest::kMustHappen), std::future_status::ready);
   EXPECT_EQ(ended.get(), boost::asio::error::eof);
}

// The tool's client against the listener wrapper: TLS 1.2 is served, TLS 1.1 refused.
TEST_F(SSLHandshakeTest, ListenerRefusesTls11WithTheDefaultProtocols) {
   Ref<SSLContext> service = TestTlsContext(KelTest::TestCerts().server, true);
   int32_t port = 0;
   Ref<ServerSocket> listener = LoopbackListener(service.Get(), port);

   struct Case {
      const char* option;
      bool served;
   };
   for (const Case& c : {Case{"-tls1_2", true}, Case{"-tls1_1", false}}) {
      SCOPED_TRACE(c.option);
      // Security level 0, so that the tool itself would speak TLS 1.1.
      std::string command =
          "timeout 20 openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " " +
          c.option + " -cipher DEFAULT@SECLEVEL=0 </dev/null >/dev/null 2>&1";
      auto tool =
          std::async(std::launch::async, [command] { return std::system(command.c_str()); });
      Ref<Stream> accepted;
      listener->Accept(accepted);
      auto* tls = dynamic_cast<SSLStream*>(accepted.Get());
      ASSERT_NE(tls, nullptr);
      std::string failure;
      try {
         tls->ServerHandshake();
      } catch (const Exception& e) {
         failure = e.what();
      }
      accepted->Close();
      int status = tool.get();
      if (c.served) {
         EXPECT_EQ(failure, "");
         EXPECT_EQ(status, 0);
      } else {
         EXPECT_NE(failure.find("unsupported protocol"), std::string::npos) << failure;
         EXPECT_NE(status, 0);
      }
   }
   listener->Close();
}

TEST_F(SSLHandshakeTest, ListenerHandsOutTlsStreamsAndPassesErrorsThrough) {
   Ref<SSLContext> service = TestTlsContext(KelTest::TestCerts().server, true);
   Ref<SSLContext> clientContext = TestTlsContext(KelTest::TestCerts().server, false);
   int32_t port = 0;
   Ref<ServerSocket> listener = LoopbackListener(service.Get(), port);

   CallRecorder calls;
   listener->AsyncAccept(calls.Accept<ServerSocket>());
   Ref<TCPClientSocket> plainClient;
   GetSystemFactory()->CreateTCPClientSocket(plainClient);
   plainClient->Connect("127.0.0.1", port);
   CallRecorder::Call call = calls.First();
   ASSERT_EQ(MessageOf(call), "");
   server = dynamic_cast<SSLStream*>(call.stream.Get());
   ASSERT_TRUE(server);
   clientContext->CreateSSLStream(plainClient.Get(), client);
   Outcome serverDone;
   server->AsyncHandshake(SSLStream::kServerHandshake, "", "", serverDone.WriteCallback());
   client->ClientHandshake("server.test", "");
   ASSERT_TRUE(serverDone.Wait());
   EXPECT_TRUE(serverDone.Succeeded()) << serverDone.Message();
   EXPECT_EQ(PeerThumbprint(server.Get()), KelTest::ToolThumbprint(KelTest::TestCerts().server));

   // Closing the wrapper closes the listener below: a pending accept is cancelled.
   CallRecorder cancelled;
   listener->AsyncAccept(cancelled.Socket<ServerSocket>(), cancelled.StreamOf());
   listener->Close();
   ASSERT_TRUE(cancelled.WaitFor(2));
   for (const auto& c : cancelled.Calls()) {
      EXPECT_TRUE(dynamic_cast<CanceledException*>(c.error.get()) != nullptr) << c.name;
      EXPECT_FALSE(c.stream);
   }
   client->Close();
   server->Close();
   plainClient->Close();
}

TEST_F(SSLHandshakeTest, ContextRefusesAKeyOfAnotherCertificate) {
   const std::string ecKey = KelTest::TestCerts().dir + "/other-ec.key";
   ASSERT_EQ(std::system(("openssl ecparam -name prime256v1 -genkey -noout -out " + ecKey).c_str()),
             0);
   Ref<SSLContext> context;
   try {
      CreateSSLContext(TestKeyStore(ecKey, KelTest::TestCerts().server).Get(), true, context);
      ADD_FAILURE() << "no exception";
   } catch (const SSLException& e) {
      EXPECT_NE(std::string(e.what()).find("private key"), std::string::npos) << e.what();
   }
   EXPECT_FALSE(context);
   EXPECT_THROW(SetClientCaFile(KelTest::TestCerts().dir + "/missing-ca.pem", ""), SSLException);
}

} // namespace
} // namespace Pelion::Ssl
