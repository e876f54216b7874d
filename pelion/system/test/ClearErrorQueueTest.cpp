// Tests of emptying the calling thread's TLS error queue.
#include "pelion/system/ClearErrorQueue.h"

#include "lib/ssl/ssl.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstdlib>

namespace Pelion::Ssl {
namespace {

TEST(ClearErrorQueueDeathTest, DoesNothingBeforeTheLibraryIsLoaded) {
   // A fresh process, so no earlier test has loaded the library; calling a wrapper there
   // would stop the process.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_EXIT(
       {
          if (SSL_IsLoaded()) std::exit(2);
          ClearErrorQueue();
          std::exit(0);
       },
       ::testing::ExitedWithCode(0), "");
}

TEST(ClearErrorQueue, EmptiesEveryQueuedError) {
   SSLLoadSharedLibraries();
   const unsigned char garbage[] = {0x30, 0x82, 0xff, 0xff, 0x01};
   for (int i = 0; i < 3; i++) {
      const unsigned char* in = garbage;
      ASSERT_EQ(d2i_X509(nullptr, &in, sizeof(garbage)), nullptr);
   }
   // Each failed decode queues at least one error.
   ASSERT_NE(ERR_peek_error(), 0UL);

   ClearErrorQueue();
   EXPECT_EQ(ERR_peek_error(), 0UL);
   ClearErrorQueue();
   EXPECT_EQ(ERR_peek_error(), 0UL);
}

} // namespace
} // namespace Pelion::Ssl
