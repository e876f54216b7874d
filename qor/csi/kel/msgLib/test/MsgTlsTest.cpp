// Connections over TLS: the client checks the peer it asked for, the accepting side keeps the
// peer's description and drops peers that speak no TLS or show no certificate.
#include "pelion/core/Exception.h"
#include "qor/csi/kel/msgLib/MsgLib.h"
#include "qor/csi/kel/msgLib/test/MsgTestSupport.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include <optional>
#include <string>

namespace {

using MsgTest::Describe;
using MsgTest::Frame;
using Pelion::Ref;

// An empty binding gives "(none)", so a connection without one fails the comparison instead of
// crashing the test.
std::string ThumbprintOf(MsgConnection* connection) {
   Ref<Pelion::System::SSLBindingInfo> binding;
   connection->GetSSLBindingInfo(binding);
   return binding ? binding->GetThumbprint() : "(none)";
}

// Only the certificate the client expects passes its handshake: by thumbprint, since the
// agent's TLS context trusts no CA.
TEST(MsgTls, ClientAcceptsOnlyTheExpectedPeer) {
   MsgTest::RunWithMsgLib(true, [] {
      const std::string thumbprint = MsgTest::TestThumbprint();
      // The wrong thumbprint differs in its first character only: '0' becomes "1", anything else
      // becomes "0", so it can never equal the right one. The cases that connect come first, so a
      // Take below cannot pick up something left by a refused attempt.
      const struct {
         const char* name;
         std::string peerId;
         std::string peerThumbprint;
         bool connects;
      } cases[] = {
          {"thumbprint", "host-7", thumbprint, true},
          {"thumbprint in lower case", "host-7",
           [&] {
              // Thumbprints must match whatever the case of their letters.
              std::string lower = thumbprint;
              for (char& ch : lower)
                 ch = char(std::tolower(static_cast<unsigned char>(ch)));
              return lower;
           }(),
           true},
          {"other thumbprint", "host-7", (thumbprint[0] == '0' ? "1" : "0") + thumbprint.substr(1),
           false},
          {"certificate's name alone", "server.test", "", false},
          {"nothing expected", "", "", false},
      };
      MsgTest::TestAcceptor server;
      auto received = std::make_shared<MsgTest::Events>();
      // The accepting side's half of the exchange: it records each type 1 message and answers with
      // type 2. The record is shared with the listener, which stays registered after this
      // function's locals are gone.
      MsgLib::RegisterMsgTypeListener(1, [received](MsgConnection* connection, MsgLib::Msg* msg) {
         received->Add(Describe(msg));
         connection->AsyncWrite(MsgTest::MakeMsg(2, "reply"));
      });
      for (const auto& c : cases) {
         SCOPED_TRACE(c.name);
         KelTest::DefaultLogCapture log;
         auto replies = std::make_shared<MsgTest::Events>();
         // Each case has its own record of replies, so the wait for the first one cannot be met by
         // a reply from an earlier case.
         MsgLib::RegisterMsgTypeListener(
             2, [replies](MsgConnection*, MsgLib::Msg* msg) { replies->Add(Describe(msg)); });
         Ref<MsgConnection> client;
         std::optional<std::string> failure;
         // A failed handshake reaches the caller as the same exception as a time-out; only the log
         // tells them apart.
         try {
            MsgLib::Connect(
                c.peerId, c.peerThumbprint, "127.0.0.1", int32_t(server.port), 10000,
                [](MsgConnection*) {}, client);
         } catch (const Pelion::TimeoutException& e) {
            failure = e.what();
         }
         if (!c.connects) {
            EXPECT_EQ(failure.value_or("(connected)"), "Operation timed out");
            // Waiting for the line comes before counting, so the count does not run ahead of the
            // logging.
            EXPECT_TRUE(log.WaitFor("[MsgConnectionImpl::FinishSSLConnect] Error"));
            EXPECT_EQ(log.Find("on handshake").size(), 1u) << log.Text();
            continue;
         }
         ASSERT_FALSE(failure) << *failure;
         // The client may be connected before the accept callback has run, so this waits for it.
         Ref<MsgConnection> accepted = server.accepted->Take();
         ASSERT_TRUE(accepted);
         // The client has to be reading before the reply can be delivered to its listener.
         client->AsyncRead();
         client->AsyncWrite(MsgTest::MakeMsg(1, "over tls"));
         EXPECT_EQ(replies->WaitForNth(0), "2:reply");
         // Both ends present the same test certificate, so each sees the same thumbprint for its
         // peer.
         EXPECT_EQ(ThumbprintOf(client.Get()), thumbprint);
         EXPECT_EQ(ThumbprintOf(accepted.Get()), thumbprint);
         std::string address;
         uint32_t port = 0;
         // On the connecting side this is the peer's address, hence the server's port and not the
         // client's own.
         client->GetAddr(address, port);
         EXPECT_EQ(address + ":" + std::to_string(port),
                   "127.0.0.1:" + std::to_string(server.port));
         client->Close();
         accepted->Close();
      }
      // One message from each of the two cases that connect, and none from the refused ones.
      EXPECT_EQ(received->Joined(), "1:over tls,1:over tls");
   });
}

// Peers that do not finish a TLS handshake with a certificate never reach the accept
// callback; the acceptor goes on.
TEST(MsgTls, AcceptorDropsPeersWithoutTlsOrCertificate) {
   MsgTest::RunWithMsgLib(true, [] {
      KelTest::DefaultLogCapture log;
      MsgTest::TestAcceptor server;
      {
         MsgTest::RawClient plain(server.port);
         plain.Send(Frame(1, "plain bytes"));
         // Any byte sent before the close, such as a TLS alert, would make this false.
         EXPECT_TRUE(plain.SeesEnd());
         EXPECT_TRUE(log.WaitFor("[AcceptorImpl::FinishSSLAccept] Error"));
         EXPECT_EQ(log.Count("creating ssl stream or doing handshake"), 1) << log.Text();
      }
      {
         namespace asio = boost::asio;
         // A client built directly on Boost.Asio, because the layer's own connections present the
         // test certificate and this peer must show none.
         asio::io_context io;
         asio::ssl::context context(asio::ssl::context::tls_client);
         // The client does not check the server's certificate, so its own trust settings cannot
         // fail the handshake.
         context.set_verify_mode(asio::ssl::verify_none);
         asio::ssl::stream<asio::ip::tcp::socket> anonymous(io, context);
         anonymous.next_layer().connect(
             asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), uint16_t(server.port)));
         // This overload throws on failure, so the handshake itself must succeed from the client's
         // view. The drop shows only in the read that follows, which blocks until the connection
         // ends.
         anonymous.handshake(asio::ssl::stream_base::client);
         char byte;
         boost::system::error_code error;
         anonymous.read_some(asio::buffer(&byte, 1), error);
         EXPECT_TRUE(error);
         // This does not wait: the line has to be logged before the client sees the connection
         // end.
         EXPECT_EQ(log.Count("[AcceptorImpl::FinishSSLAccept] No binding info - dropping the "
                             "connection"),
                   1)
             << log.Text();
      }
      // Checked before the good client connects, since its connection would otherwise be the one
      // taken.
      EXPECT_FALSE(server.accepted->Take(KelTest::kMustNotHappen));
      Ref<MsgConnection> client;
      // The same acceptor, after dropping two peers, must still take one that presents a
      // certificate.
      MsgLib::Connect(
          "host-7", MsgTest::TestThumbprint(), "127.0.0.1", int32_t(server.port), 10000,
          [](MsgConnection*) {}, client);
      EXPECT_TRUE(server.accepted->Take());
      client->Close();
   });
}

} // namespace
