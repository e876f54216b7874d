// RSA encryption with keys and certificates that the openssl tool makes for the test.
#include "qor/common/QorCrypt.h"

#include "lib/ssl/ssl.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/SslTestCerts.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Pelion::Ref;

std::string RunTool(const std::string& command) {
   std::string output;
   FILE* pipe = popen((command + " 2>&1").c_str(), "r");
   if (pipe == nullptr) {
      return "(popen failed)";
   }
   char buffer[512];
   while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) {
      output.append(buffer, n);
   }
   EXPECT_EQ(pclose(pipe), 0) << command << "\n" << output;
   return output;
}

class QorCryptTest : public ::testing::Test {
protected:
   static void SetUpTestSuite() {
      SSLLoadSharedLibraries();
      files = new KelTest::ScratchDirectory();
      otherKey = *files / "other.key";
      RunTool("openssl genrsa -out " + otherKey + " 2048");
      protectedKey = *files / "protected.key";
      RunTool("openssl genrsa -aes256 -passout pass:secret -out " + protectedKey + " 2048");
      ecKey = *files / "ec.key";
      ecCert = *files / "ec.crt";
      RunTool("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
              "-days 1 -subj /CN=ec.test -keyout " +
              ecKey + " -out " + ecCert);
      garbage = files->Write("garbage.pem", "-----BEGIN CERTIFICATE-----\nnot base64\n");
   }
   static void TearDownTestSuite() { delete files; }

   static const std::string& Cert() { return KelTest::TestCerts().server; }
   static const std::string& Key() { return KelTest::TestCerts().key; }

   static KelTest::ScratchDirectory* files;
   static std::string otherKey;
   static std::string protectedKey;
   static std::string ecKey;
   static std::string ecCert;
   static std::string garbage;
};

KelTest::ScratchDirectory* QorCryptTest::files = nullptr;
std::string QorCryptTest::otherKey;
std::string QorCryptTest::protectedKey;
std::string QorCryptTest::ecKey;
std::string QorCryptTest::ecCert;
std::string QorCryptTest::garbage;

TEST_F(QorCryptTest, TextSurvivesEncryptAndDecryptWithTheMatchingPair) {
   Ref<QorEncrypterAsym> encrypter(new QorEncrypterAsym(Cert()));
   Ref<QorDecrypterAsym> decrypter(new QorDecrypterAsym(Key()));
   for (const std::string& text : {std::string(), std::string("pa55word"), std::string(245, 'x')}) {
      std::string encrypted;
      encrypter->Encrypt(text, encrypted);
      // One 256-byte block, never empty, even for the empty text.
      EXPECT_EQ(encrypted.size(), 344u);
      std::string decrypted = "stale";
      if (text.empty()) {
         // An empty plain text cannot be told from a failure.
         EXPECT_THROW(decrypter->Decrypt(encrypted, decrypted, true), QorCryptException);
      } else {
         decrypter->Decrypt(encrypted, decrypted, true);
         EXPECT_EQ(decrypted, text);
      }
   }
}

TEST_F(QorCryptTest, BlockSizesOfA2048BitKey) {
   Ref<QorCert> cert(new QorCert(Cert()));
   EXPECT_EQ(cert->PlainTextSize(), 245);
   EXPECT_EQ(cert->CyperTextSize(), 256);
   std::vector<uint8_t> out;
   cert->Encrypt(std::vector<uint8_t>(245, 1), out);
   EXPECT_EQ(out.size(), 256u);
   try {
      cert->Encrypt(std::vector<uint8_t>(246, 1), out);
      ADD_FAILURE() << "246 bytes encrypted";
   } catch (const QorCryptException& e) {
      EXPECT_STREQ(e.what(), "data buffer too large");
   }
   Ref<QorPrivateKey> key(new QorPrivateKey(Key()));
   for (size_t size : {255u, 257u}) {
      try {
         key->Decrypt(std::vector<uint8_t>(size, 1), out, 1, true);
         ADD_FAILURE() << size;
      } catch (const QorCryptException& e) {
         EXPECT_STREQ(e.what(), "key and ciphertext size mismatch (likely the wrong key)");
      }
   }
}

TEST_F(QorCryptTest, TheWrongKeyIsRefused) {
   Ref<QorEncrypterAsym> encrypter(new QorEncrypterAsym(Cert()));
   std::string encrypted;
   encrypter->Encrypt("secret", encrypted);
   Ref<QorDecrypterAsym> wrong(new QorDecrypterAsym(otherKey));
   KelTest::DefaultLogCapture capture;
   std::string out = "unchanged";
   try {
      wrong->Decrypt(encrypted, out, true);
      ADD_FAILURE() << "decrypted with the wrong key";
   } catch (const QorCryptException& e) {
      EXPECT_STREQ(e.what(), "applying key to encrypted data failed (likely the wrong key)");
   }
   EXPECT_EQ(out, "unchanged");
   EXPECT_NE(capture.Text().find("openssl error: error in doDecrypt()"), std::string::npos)
       << capture.Text();
   EXPECT_THROW(wrong->Decrypt("*not base64*", out, true), QorCryptException);
}

TEST_F(QorCryptTest, FingerprintMatchesTheOpensslTool) {
   Ref<QorCert> cert(new QorCert(Cert()));
   const std::string fingerprint = cert->GetFingerprint();
   ASSERT_EQ(fingerprint.size(), 59u) << fingerprint;
   for (size_t i = 0; i < fingerprint.size(); ++i) {
      const char c = fingerprint[i];
      EXPECT_TRUE(i % 3 == 2 ? c == ':' : (isdigit(c) || (c >= 'A' && c <= 'F'))) << fingerprint;
   }
   EXPECT_EQ(fingerprint, KelTest::ToolThumbprint(Cert()));
   Ref<QorCert> missing(new QorCert(*files / "missing.crt"));
   EXPECT_EQ(missing->GetFingerprint(), "");
}

TEST_F(QorCryptTest, FilesWithoutAUsableKeyAreRefusedNamingTheFile) {
   const std::string unreadable = files->Write("unreadable.key", "x");
   chmod(unreadable.c_str(), 0);
   struct Case {
      std::string path;
      bool certificate;
   };
   std::vector<Case> cases = {
       {*files / "missing.crt", true},
       {garbage, true},
       {ecCert, true},
       {*files / "missing.key", false},
       {protectedKey, false},
       {ecKey, false},
       {garbage, false},
   };
   // Permissions do not stop the superuser.
   if (access(unreadable.c_str(), R_OK) != 0) {
      cases.push_back({unreadable, false});
   }
   for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      try {
         if (c.certificate) {
            Ref<QorEncrypterAsym> encrypter(new QorEncrypterAsym(c.path));
         } else {
            Ref<QorDecrypterAsym> decrypter(new QorDecrypterAsym(c.path));
         }
         ADD_FAILURE() << "accepted";
      } catch (const QorCryptException& e) {
         EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
      }
   }
   // The raw key objects refuse every operation alike.
   Ref<QorPrivateKey> absent(new QorPrivateKey(*files / "missing.key"));
   EXPECT_FALSE(absent->HasKey());
   std::vector<uint8_t> out;
   EXPECT_THROW(absent->Encrypt({1, 2}, out), QorCryptException);
   EXPECT_THROW(absent->Decrypt(std::vector<uint8_t>(256), out, 1, true), QorCryptException);
   EXPECT_THROW(absent->PlainTextSize(), QorCryptException);
}

TEST_F(QorCryptTest, ManyOperationsKeepNoRsaReference) {
   // Each operation takes and drops one reference; under LeakSanitizer a missed free shows.
   Ref<QorEncrypterAsym> encrypter(new QorEncrypterAsym(Cert()));
   Ref<QorDecrypterAsym> decrypter(new QorDecrypterAsym(Key()));
   for (int i = 0; i < 50; ++i) {
      std::string encrypted;
      std::string decrypted;
      encrypter->Encrypt("x", encrypted);
      decrypter->Decrypt(encrypted, decrypted, true);
      ASSERT_EQ(decrypted, "x");
   }
}

} // namespace
