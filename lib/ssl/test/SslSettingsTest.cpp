// TLS defaults from the preferences. They are read once per process, so each case runs in a
// fresh child with its own preference file.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "SslTestChild.h"
#include "lib/ssl/sslSettings.h"
#include "lib/user/preference.h"

namespace {

// Checks how the TLS options and the cipher list follow from the preferences. Each case starts a
// child that calls UsePreferences first and only then asks for the settings, since the first read
// fixes them for the process; the child reports through its exit code. The options expected are
// this fixed set combined with the bits of the case.
const uint64_t kFixed = SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION | SSL_OP_NO_TICKET |
                        SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS;
// The versions below TLS 1.2, which the default switches off.
const uint64_t kOld = SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1;

// Points the preferences at a file holding `lines` (none when null), away from the user's.
void UsePreferences(const char* lines) {
   // mkdtemp writes the chosen name into this array, so it must be writable, and a second call in
   // the same process would find no X's left to replace. Static storage keeps the pointers handed
   // to preferencePlatform valid after the return.
   static char dir[] = "/tmp/kel-ssl-prefs-XXXXXX";
   if (mkdtemp(dir) == nullptr) {
      ChildExit(false, "mkdtemp failed");
   }
   static std::string config = std::string(dir) + "/config";
   if (lines != nullptr) {
      FILE* f = fopen(config.c_str(), "w");
      fputs(lines, f);
      fclose(f);
   }
   preferencePlatform.systemConfigFile = config.c_str();
   preferencePlatform.defaultLibDir = dir;
   preferencePlatform.isSetUid = [] { return true; }; // no user files
   Preference_Init();
   // Deleted before any setting is asked for, so the values have to come from what Preference_Init
   // took in. The file goes first, as rmdir needs an empty directory.
   unlink(config.c_str());
   rmdir(dir);
}

TEST(SslSettingsExitTest, ProtocolListSelectsTheEnabledVersions) {
   UseFreshChildProcess();
   struct Case {
      const char* what;
      const char* preferences;
      // The version bits alone. "TLS1.0, tls1.2" spans 1.0 to 1.2, so 1.1 stays enabled and only
      // SSLv3 and TLS 1.3 are off.
      uint64_t bits;
   } cases[] = {
       // The list predates TLS 1.3: unset, it leaves the top open.
       {"default: TLS 1.2 and 1.3", nullptr, kOld},
       {"set to the default: TLS 1.2 alone", "tls.protocols = \"tls1.2\"\n",
        kOld | SSL_OP_NO_TLSv1_3},
       {"TLS 1.2 and 1.3", "tls.protocols = \"tls1.2,tls1.3\"\n", kOld},
       {"TLS 1.3 alone", "tls.protocols = \"tls1.3\"\n", kOld | SSL_OP_NO_TLSv1_2},
       // The lowest and highest name a range: OpenSSL would stop below a gap.
       {"case and blanks ignored, gap closed", "tls.protocols = \"TLS1.0, tls1.2\"\n",
        SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1_3},
       {"unknown words ignored", "tls.protocols = \"tlsv1.2,,sslv2 tls1.1\"\n",
        SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_2 | SSL_OP_NO_TLSv1_3},
       {"no version named: TLS 1.3 alone", "tls.protocols = \"none\"\n", kOld | SSL_OP_NO_TLSv1_2},
       {"every listed version", "tls.protocols = \"ssl3 tls1.0 tls1.1 tls1.2 tls1.3\"\n", 0},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EXIT(
          {
             UsePreferences(c.preferences);
             uint64_t first = SSL_GetProtocolFlags();
             uint64_t again = SSL_GetProtocolFlags();
             ChildExit(first == (c.bits | kFixed) && again == first,
                       "flags " + std::to_string(first));
          },
          ::testing::ExitedWithCode(0), "");
   }
}

// Comparing the two returned pointers shows that repeated calls hand out the same storage.
TEST(SslSettingsExitTest, CipherAndProtocolListsComeFromThePreferences) {
   UseFreshChildProcess();
   EXPECT_EXIT(
       {
          UsePreferences("tls.ciphers = \"ECDHE+AESGCM\"\n");
          std::string ciphers = SSL_GetCipherList();
          std::string protocols = SSL_GetProtocolList();
          ChildExit(ciphers == "ECDHE+AESGCM" && protocols == "tls1.2" &&
                        SSL_GetCipherList() == SSL_GetCipherList(),
                    ciphers + " / " + protocols);
       },
       ::testing::ExitedWithCode(0), "");
   EXPECT_EXIT(
       {
          UsePreferences(nullptr);
          ChildExit(std::string(SSL_GetCipherList()) ==
                        "!aNULL:kECDH+AESGCM:ECDH+AESGCM:RSA+AESGCM:kECDH+AES:ECDH+AES:RSA+AES",
                    SSL_GetCipherList());
       },
       ::testing::ExitedWithCode(0), "");
}

} // namespace
