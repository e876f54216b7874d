// The TLS start-up: loads once, then returns at once.
#include "pelion/ssl/InitSSL.h"

#include "lib/ssl/ssl.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace Pelion {
namespace {

TEST(InitSSLDeathTest, LoadsOnceWithoutAnApplication) {
   // A fresh process, so that no earlier test has loaded the library.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_EXIT(
       {
          if (SSL_IsLoaded()) std::exit(2);
          InitSSL();
          if (!SSL_IsLoaded()) std::exit(3);
          InitSSL();
          Ssl::InitSSLFromDirectory("/nonexistent");
          std::exit(SSL_IsLoaded() ? 0 : 4);
       },
       ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace Pelion
