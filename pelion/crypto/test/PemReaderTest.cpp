// Keys and certificates read from PEM files the openssl tool made, the tool's fingerprint as
// the oracle for thumbprints; and the failure texts.
#include "pelion/crypto/Certificate.h"
#include "pelion/crypto/KeyStore.h"
#include "pelion/crypto/PrivateKey.h"

#include "lib/ssl/ssl.h"
#include "pelion/core/Exception.h"
#include "testsupport/SslTestCerts.h"

#include <gtest/gtest.h>
#include <openssl/err.h>

#include <cstdlib>
#include <string>

namespace Pelion::Crypto {
namespace {

// Reads keys and certificates from PEM files and checks results, failure texts and the key store
// built from them. The suite's set-up runs once: it loads the TLS library, then has the openssl
// tool write an encrypted key and an EC key beside the shared test certificates. The tests pass
// these paths to the readers and also check that the TLS library's error queue is left empty.
class PemReaderTest : public ::testing::Test {
protected:
   static void SetUpTestSuite() {
      // Comes first because the readers need the TLS library loaded.
      SSLLoadSharedLibraries();
      const KelTest::SslTestCerts& certs = KelTest::TestCerts();
      encryptedKey = certs.dir + "/encrypted.key";
      ecKey = certs.dir + "/ec.key";
      // Encrypts a copy of the shared plain key; a failing tool ends the set-up here.
      ASSERT_EQ(std::system(("openssl pkcs8 -topk8 -v2 aes-256-cbc -passout pass:" +
                             std::string(kPass) + " -in " + certs.key + " -out " + encryptedKey)
                                .c_str()),
                0);
      ASSERT_EQ(
          std::system(("openssl ecparam -name prime256v1 -genkey -noout -out " + ecKey).c_str()),
          0);
   }

   static constexpr const char* kPass = "s3cret-Phrase";
   // Static, because the static set-up fills the paths once for all tests of the suite.
   static inline std::string encryptedKey;
   static inline std::string ecKey;
};

TEST_F(PemReaderTest, ReadsPlainEncryptedAndEcKeys) {
   struct Case {
      std::string path;
      std::string pass;
   };
   const Case cases[] = {
       {KelTest::TestCerts().key, ""},
       {KelTest::TestCerts().key, "ignored for a plain key"},
       {encryptedKey, kPass},
       {ecKey, ""},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.path);
      Ref<PrivateKey> key;
      ReadPrivateKeyFile(c.path, c.pass, key);
      ASSERT_TRUE(key);
      EXPECT_NE(key->GetHandle(), nullptr);
   }
   // An error left behind by a successful read could later be taken for the reason of an unrelated
   // failure.
   EXPECT_EQ(ERR_peek_error(), 0UL);
}

TEST_F(PemReaderTest, FailuresNameTheFileAndReasonButNeverThePassPhrase) {
   struct Case {
      std::string path;
      // The 2000-character pass phrase exceeds the buffer OpenSSL offers, so the call-back returns
      // -1 instead of cutting it short.
      std::string pass;
      const char* reason;
   };
   const std::string missing = KelTest::TestCerts().dir + "/missing.key";
   const Case cases[] = {
       // A wrong pass phrase decrypts to noise whose padding may pass by chance; the decoder
       // then names another reason.
       {encryptedKey, "wrong-Phrase", ""},         {encryptedKey, "", ""},
       {encryptedKey, std::string(2000, 'x'), ""}, {missing, "", "No such file or directory"},
       {KelTest::TestCerts().server, "", ""},
   };
   for (const auto& c : cases) {
      // Shortened to keep the long pass phrase from flooding the trace.
      SCOPED_TRACE(c.path + " / " + c.pass.substr(0, 20));
      Ref<PrivateKey> key;
      try {
         ReadPrivateKeyFile(c.path, c.pass, key);
         ADD_FAILURE() << "no exception";
      } catch (const FileIOException& e) {
         std::string text = e.what();
         EXPECT_EQ(e.GetFileName(), c.path);
         EXPECT_NE(text.find(c.path), std::string::npos) << text;
         EXPECT_NE(text.find("Cannot read private key: "), std::string::npos) << text;
         EXPECT_NE(text.find(c.reason), std::string::npos) << text;
         // An empty pass phrase is found in every text, so the search only means something for the
         // others.
         if (!c.pass.empty()) {
            EXPECT_EQ(text.find(c.pass), std::string::npos) << text;
         }
      }
      // A failed read must leave the out value as it was, here empty.
      EXPECT_FALSE(key);
      EXPECT_EQ(ERR_peek_error(), 0UL);
   }
}

TEST_F(PemReaderTest, CertificateThumbprintMatchesTheTool) {
   for (const std::string& path : {KelTest::TestCerts().server, KelTest::TestCerts().caCert}) {
      Ref<Certificate> cert;
      ReadCertificateFile(path, "", cert);
      ASSERT_TRUE(cert);
      std::string thumbprint = cert->GetThumbprint();
      // SHA-1 gives 20 bytes: 40 hex digits and 19 colons make 59.
      EXPECT_EQ(thumbprint.size(), 59u);
      EXPECT_EQ(thumbprint, KelTest::ToolThumbprint(path));
   }
   Ref<Certificate> cert;
   // The file opens and holds PEM data, but a key instead of a certificate; the next call fails
   // earlier, at opening.
   EXPECT_THROW(ReadCertificateFile(KelTest::TestCerts().key, "", cert), FileIOException);
   EXPECT_THROW(ReadCertificateFile(KelTest::TestCerts().dir + "/none.pem", "", cert),
                FileIOException);
   EXPECT_FALSE(cert);
}

TEST_F(PemReaderTest, KeyStoreKeepsWhatItWasGiven) {
   Ref<PrivateKey> key;
   Ref<Certificate> cert, ca;
   ReadPrivateKeyFile(KelTest::TestCerts().key, "", key);
   ReadCertificateFile(KelTest::TestCerts().server, "", cert);
   ReadCertificateFile(KelTest::TestCerts().caCert, "", ca);

   Ref<KeyStore> store;
   // The chain is a temporary that is gone after this call, so the checks below rely on the
   // store's own copy.
   CreateKeyStore(key.Get(), cert.Get(), {ca}, store);
   EXPECT_EQ(store->GetPrivateKey(), key.Get());
   EXPECT_EQ(store->GetCertificate(), cert.Get());
   ASSERT_EQ(store->GetChain().size(), 1u);
   EXPECT_EQ(store->GetChain()[0], ca);

   // Shared by the three refused calls, so one check at the end shows that none of them set it.
   Ref<KeyStore> none;
   EXPECT_THROW(CreateKeyStore(nullptr, cert.Get(), {}, none), InvalidArgumentException);
   EXPECT_THROW(CreateKeyStore(key.Get(), nullptr, {}, none), InvalidArgumentException);
   // This chain has one element, an empty reference, unlike the chains above, which have none.
   EXPECT_THROW(CreateKeyStore(key.Get(), cert.Get(), {nullptr}, none), InvalidArgumentException);
   EXPECT_FALSE(none);
}

} // namespace
} // namespace Pelion::Crypto
