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

const uint64_t kFixed = SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION | SSL_OP_NO_TICKET |
                        SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS;
const uint64_t kOld = SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1;

// Points the preferences at a file holding `lines` (none when null), away from the user's.
void UsePreferences(const char* lines) {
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
   unlink(config.c_str());
   rmdir(dir);
}

TEST(SslSettingsExitTest, ProtocolListSelectsTheEnabledVersions) {
   UseFreshChildProcess();
   struct Case {
      const char* what;
      const char* preferences;
      uint64_t bits;
   } cases[] = {
       {"default: TLS 1.2", nullptr, kOld},
       {"case and blanks ignored", "tls.protocols = \"TLS1.0, tls1.2\"\n",
        SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1_1},
       {"unknown words ignored", "tls.protocols = \"tlsv1.2,,sslv2 tls1.1\"\n",
        (kOld & ~SSL_OP_NO_TLSv1_1) | SSL_OP_NO_TLSv1_2},
       {"every listed version", "tls.protocols = \"ssl3 tls1.0 tls1.1 tls1.2\"\n", 0},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EXIT(
          {
             UsePreferences(c.preferences);
             uint64_t first = SSL_GetProtocolFlags();
             uint64_t again = SSL_GetProtocolFlags();
             // TLS 1.3 is never disabled.
             ChildExit(first == (c.bits | kFixed) && again == first &&
                           (first & SSL_OP_NO_TLSv1_3) == 0,
                       "flags " + std::to_string(first));
          },
          ::testing::ExitedWithCode(0), "");
   }
}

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
