// Real TLS handshakes through the wrappers (Boost.Asio's TLS stream over a socket pair), with
// the peer judged by SSL_VerifyCbHelper; and host-name matching against the common name.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <chrono>
#include <cstring>
#include <string>

#include "lib/ssl/ssl.h"
#include "lib/ssl/sslFunctions.h"
#include "lib/ssl/sslSettings.h"
#include "lib/ssl/sslVerify.h"
#include "testsupport/SslTestCerts.h"

namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using Socket = asio::local::stream_protocol::socket;

// Runs a TLS client and server against each other over a connected socket pair in one thread, then
// inspects the verdict that the client's verification call-back left behind. A handshake case
// fills its expectation with Expect, hands it by value to Handshake, and reads it back from the
// Outcome after SSL_VerifyCbHelper has written into it. The later tests skip the network and call
// the name matcher or the thumbprint writer directly on a certificate built or read in the test.
// The suite loads the OpenSSL libraries before its first test, because the wrappers and the Fn
// pointers cannot be used earlier.
struct Outcome {
   bool clientOk = false;
   bool serverOk = false;
   std::string version;
   std::string received;
   SSLVerifyParam param;
};

// Zero-filling first gives the verification its required starting state. It also terminates the
// strings: strncpy copies at most one byte less than each array holds, so an overlong input is cut
// and the last byte stays zero.
SSLVerifyParam Expect(const std::string& host, const std::string& thumbprint, uint32_t mode) {
   SSLVerifyParam param;
   memset(&param, 0, sizeof param);
   strncpy(param.hostName, host.c_str(), sizeof param.hostName - 1);
   strncpy(param.thumbprint, thumbprint.c_str(), sizeof param.thumbprint - 1);
   param.mode = mode;
   return param;
}

// One client and one server in this thread; the client judges the server's certificate.
Outcome Handshake(const std::string& serverCert, SSLVerifyParam expected, int maxVersion = 0) {
   const KelTest::SslTestCerts& certs = KelTest::TestCerts();
   Outcome outcome;
   outcome.param = expected;

   ssl::context serverContext(ssl::context::tls_server);
   serverContext.use_certificate_chain_file(serverCert);
   serverContext.use_private_key_file(certs.key, ssl::context::pem);
   SSL_CTX_set_options(serverContext.native_handle(), SSL_GetProtocolFlags());
   // Zero keeps the version range given by the protocol options; another value caps the server
   // alone, so the client has to settle for the lower version.
   if (maxVersion != 0) {
      SSL_CTX_set_max_proto_version(serverContext.native_handle(), maxVersion);
   }

   ssl::context clientContext(ssl::context::tls_client);
   SSL_CTX_set_options(clientContext.native_handle(), SSL_GetProtocolFlags());
   SSL_CTX_set_cipher_list(clientContext.native_handle(), SSL_GetCipherList());
   clientContext.load_verify_file(certs.caCert);
   clientContext.set_verify_mode(ssl::verify_peer);
   // OpenSSL's own verdict, the ignored bool, reaches the helper only through the context, so the
   // helper's return value alone decides whether the handshake goes on. Capturing by reference
   // makes it update outcome.param in place, across all the calls for one chain.
   clientContext.set_verify_callback([&outcome](bool, ssl::verify_context& context) {
      return SSL_VerifyCbHelper(context.native_handle(), &outcome.param);
   });

   asio::io_context io;
   Socket clientSocket(io), serverSocket(io);
   asio::local::connect_pair(clientSocket, serverSocket);
   ssl::stream<Socket> client(std::move(clientSocket), clientContext);
   ssl::stream<Socket> server(std::move(serverSocket), serverContext);

   char buffer[4] = {};
   client.async_handshake(ssl::stream_base::client, [&](const boost::system::error_code& error) {
      outcome.clientOk = !error;
      if (outcome.clientOk) {
         // The write's result is not looked at, since a lost message shows up as an empty received
         // text. The literal has static storage and so outlives the asynchronous write.
         asio::async_write(client, asio::buffer("ping", 4), [](auto, auto) {});
      } else {
         // Closing the socket gives the server an end of file, so its pending handshake or read
         // completes instead of keeping the loop busy until the time limit.
         client.next_layer().close();
      }
   });
   server.async_handshake(ssl::stream_base::server, [&](const boost::system::error_code& error) {
      outcome.serverOk = !error;
      if (outcome.serverOk) {
         asio::async_read(server, asio::buffer(buffer), [&](auto error, size_t n) {
            // async_read completes when all four bytes are in or with an error; after an error a
            // partial message is dropped, so received is either "ping"-sized or empty.
            outcome.received.assign(buffer, error ? 0 : n);
         });
      }
   });
   // Returns as soon as no operation is pending; the 20 seconds only bound a handshake that hangs.
   io.run_for(std::chrono::seconds(20));
   if (outcome.clientOk) {
      outcome.version = SSL_get_versionFn(client.native_handle());
   }
   return outcome;
}

class SslHandshakeTest : public ::testing::Test {
protected:
   static void SetUpTestSuite() { SSLLoadSharedLibraries(); }
};

TEST_F(SslHandshakeTest, NegotiatesTls13ByDefaultAndTls12WhenTheServerStopsThere) {
   struct Case {
      int maxVersion;
      const char* version;
   } cases[] = {{0, "TLSv1.3"}, {TLS1_2_VERSION, "TLSv1.2"}};
   for (const auto& c : cases) {
      SCOPED_TRACE(c.version);
      Outcome o =
          Handshake(KelTest::TestCerts().server, Expect("server.test", "", 0), c.maxVersion);
      // Stops the test here on failure, as the version and verdict of an unfinished handshake
      // would only add misleading messages.
      ASSERT_TRUE(o.clientOk && o.serverOk);
      EXPECT_EQ(o.version, c.version);
      EXPECT_EQ(o.received, "ping");
      EXPECT_EQ(o.param.result, static_cast<uint32_t>(SSL_VERIFY_TRUSTED));
      EXPECT_TRUE(o.param.trusted);
      EXPECT_EQ(o.param.peerThumbprint, KelTest::ToolThumbprint(KelTest::TestCerts().server));
   }
}

TEST_F(SslHandshakeTest, JudgesThePeerByChainNameAndThumbprint) {
   const KelTest::SslTestCerts& certs = KelTest::TestCerts();
   const std::string serverPrint = KelTest::ToolThumbprint(certs.server);
   const std::string selfPrint = KelTest::ToolThumbprint(certs.selfSigned);
   const std::string clientOnlyPrint = KelTest::ToolThumbprint(certs.clientOnly);
   // The thumbprint writer produces upper-case hex, so a match with this copy shows that the
   // expected thumbprint is compared without regard to case.
   std::string lowerPrint = serverPrint;
   for (char& ch : lowerPrint) {
      ch = static_cast<char>(tolower(ch));
   }
   // result and trusted vary independently. A good chain with the wrong name is refused (1) yet
   // trusted, while a self-signed certificate with the right thumbprint is accepted (4) yet not
   // trusted.
   struct Case {
      const char* what;
      std::string cert;
      std::string host;
      std::string thumbprint;
      uint32_t mode;
      bool connects;
      uint32_t result;
      bool trusted;
      bool selfIssued;
      // Position of one bit that must be set in problemMask; 22, for example, tests 0x400000.
      int problemBit; // -1: no problem recorded
   } cases[] = {
       {"name in the CN", certs.server, "SERVER.test", "", 0, true, 5, true, false, -1},
       {"wildcard DNS name", certs.server, "a.wild.test", "", 0, true, 5, true, false, -1},
       {"wildcard covers one label", certs.server, "a.b.wild.test", "", 0, false, 1, true, false,
        1},
       {"wildcard needs a label", certs.server, "wild.test", "", 0, false, 1, true, false, 1},
       {"IPv4 address", certs.server, "127.0.0.1", "", 0, true, 5, true, false, -1},
       {"IPv6 address, full form", certs.server, "0:0:0:0:0:0:0:1", "", 0, true, 5, true, false,
        -1},
       {"IPv6 address, compressed", certs.server, "::1", "", 0, false, 1, true, false, 1},
       {"wrong name", certs.server, "other.test", "", 0, false, 1, true, false, 1},
       {"wrong name, right thumbprint", certs.server, "other.test", lowerPrint, 0, true, 4, true,
        false, -1},
       {"wrong thumbprint", certs.server, "", selfPrint, 0, false, 1, true, false, -1},
       {"nothing expected", certs.server, "", "", 0, false, 1, true, false, -1},
       {"expired", certs.expired, "server.test", "", 0, false, 1, false, false, 22},
       {"self-signed", certs.selfSigned, "server.test", "", 0, false, 1, false, true, 0},
       {"self-signed, right thumbprint", certs.selfSigned, "", selfPrint, 0, true, 4, false, true,
        -1},
       {"client usage only", certs.clientOnly, "server.test", "", 0, false, 1, false, false, 39},
       {"client usage, right thumbprint", certs.clientOnly, "server.test", clientOnlyPrint, 0, true,
        4, false, false, -1},
       // OpenSSL's own purpose check still marks the chain.
       {"client usage, record mode", certs.clientOnly, "server.test", "", 1, true, 3, false, false,
        26},
       {"version 1", certs.version1, "server.test", "", 0, false, 1, false, false, 38},
       {"record mode, nothing expected", certs.expired, "", "", 1, true, 3, false, false, 22},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      Outcome o = Handshake(c.cert, Expect(c.host, c.thumbprint, c.mode));
      EXPECT_EQ(o.clientOk, c.connects);
      EXPECT_EQ(o.param.result, c.result);
      EXPECT_EQ(o.param.trusted, c.trusted);
      EXPECT_EQ(o.param.selfIssued, c.selfIssued);
      EXPECT_EQ(o.param.peerThumbprint, KelTest::ToolThumbprint(c.cert));
      if (c.problemBit < 0) {
         // A refusal need not record a problem: a wrong thumbprint, or nothing to compare with,
         // leaves the mask at zero. Acceptance by thumbprint also leaves it clear, even for a
         // self-signed certificate.
         EXPECT_EQ(o.param.problemMask, 0u);
      } else {
         // Other bits may be set as well, so just the named one is tested. The 64-bit one is
         // needed because positions go up to 39, beyond the width of an int.
         EXPECT_NE(o.param.problemMask & (uint64_t{1} << c.problemBit), 0u)
             << std::hex << o.param.problemMask;
         // Searching backwards from position 0 can match only at the start, which makes this a
         // prefix test.
         EXPECT_EQ(std::string(o.param.problems)
                       .rfind("The remote host certificate has these problems:\n\n* ", 0),
                   0u)
             << o.param.problems;
      }
   }
}

TEST_F(SslHandshakeTest, ListsTheProblemsFoundUpToTheRefusal) {
   // Name and chain problems of the same certificate are both listed.
   Outcome o = Handshake(KelTest::TestCerts().selfSigned, Expect("other.test", "", 0));
   EXPECT_FALSE(o.clientOk);
   EXPECT_EQ(std::string(o.param.problems),
             std::string("The remote host certificate has these problems:\n\n"
                         "* Host name does not match the subject name(s) in certificate.\n\n* ") +
                 X509_verify_cert_error_string(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT));
   // Bit 1 is the name mismatch and bit 0 the self-signed certificate, so the mask is exactly 3.
   EXPECT_EQ(o.param.problemMask, (uint64_t{1} << 1) | (uint64_t{1} << 0));

   // The first refusal ends the verification: the expiry below the refused top is not seen.
   o = Handshake(KelTest::TestCerts().expired, Expect("other.test", "", 0));
   EXPECT_FALSE(o.clientOk);
   // Equality matters here: the mask is exactly 2, without the bit 22 that the same certificate
   // yields when the name matches.
   EXPECT_EQ(o.param.problemMask, uint64_t{1} << 1);
}

// A bare certificate with only a subject: enough for the common-name match.
X509* WithCommonName(const char* name, int length) {
   // The caller frees the certificate. The subject name is a pointer into it, so the entry is
   // added in place. A length of -1 takes the text up to its terminator, whereas an explicit
   // length can carry a NUL inside the name.
   X509* cert = X509_newFn();
   X509_NAME_add_entry_by_txtFn(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                                reinterpret_cast<const unsigned char*>(name), length, -1, 0);
   return cert;
}

TEST_F(SslHandshakeTest, MatchesTheCommonNameAsAHostPattern) {
   // The star stands for exactly one whole label: against "x.a.b.c" it would have to cover "x.a",
   // and against "b.c" nothing is left for it. A trailing dot counts as a difference, and an
   // underscore prevents a match even between identical texts.
   struct Case {
      const char* pattern;
      const char* host;
      bool match;
   } cases[] = {
       {"*.B.c", "a.b.c", true},     {"*.b.c", "b.c", false},
       {"*.b.c", "x.a.b.c", false},  {"*b.c", "ab.c", false},
       {"*.", "localhost", false},   {"Server-1.test", "server-1.TEST", true},
       {"fe80::1", "FE80::1", true}, {"a_b.test", "a_b.test", false},
       {"a.test", "a.test.", false}, {"a.test", "", false},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.pattern) + " / " + c.host);
      X509* cert = WithCommonName(c.pattern, -1);
      EXPECT_EQ(SSL_MatchX509SubjectName(cert, c.host), c.match);
      X509_free(cert);
   }
   X509* noName = X509_newFn();
   EXPECT_FALSE(SSL_MatchX509SubjectName(noName, "a.test"));
   X509_free(noName);
}

TEST_F(SslHandshakeTest, RefusesACommonNameWithAnEmbeddedNul) {
   static const char name[] = "a.test\0.evil.test";
   // Passes all 17 characters, the NUL included. A comparison that stopped at the NUL would see
   // only "a.test" and accept it.
   X509* cert = WithCommonName(name, sizeof name - 1);
   EXPECT_FALSE(SSL_MatchX509SubjectName(cert, "a.test"));
   X509_free(cert);
}

TEST_F(SslHandshakeTest, ThumbprintFitsItsBuffer) {
   BIO* file = BIO_new_file(KelTest::TestCerts().server.c_str(), "r");
   X509* cert = PEM_read_bio_X509(file, nullptr, nullptr, nullptr);
   BIO_free(file);
   ASSERT_NE(cert, nullptr);
   // Twenty digest bytes need 40 digits, 19 colons and a terminator, 60 in all, so the first
   // buffer holds everything. The second has room for 11 characters and a terminator, which is
   // four pairs with three colons; the cut still counts as success.
   char full[61], cut[12];
   EXPECT_TRUE(SSL_GetCertThumbprint(cert, full, sizeof full));
   EXPECT_EQ(full, KelTest::ToolThumbprint(KelTest::TestCerts().server));
   EXPECT_TRUE(SSL_GetCertThumbprint(cert, cut, sizeof cut));
   EXPECT_EQ(std::string(cut), std::string(full).substr(0, 11)) << "whole bytes only";
   X509_free(cert);
}

} // namespace
