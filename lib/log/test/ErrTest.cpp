// Tests of the cached error texts, against glibc's own texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lib/log/err.h"

namespace {

// Checks that error numbers and their cached texts map to each other by address. A number's text
// is fetched, asked for again and mapped back, while a copy with equal characters must yield -1.
// The last test lets eight threads ask at once for the same number and expects one shared pointer.
TEST(Err, TextIsCachedAndMapsBackOnlyFromItsOwnAddress) {
   for (int number : {ENOENT, EACCES, 0, 12345, -7}) {
      SCOPED_TRACE(number);
      // None of the looked-up numbers equals EINTR, so an errno changed by the lookup would show.
      errno = EINTR;
      const char* text = Err_Errno2String(number);
      EXPECT_EQ(errno, EINTR);
      EXPECT_STREQ(text, strerror(number));
      EXPECT_EQ(Err_Errno2String(number), text);
      EXPECT_EQ(Err_String2Errno(text), number);
      std::string copy = text;
      EXPECT_EQ(Err_String2Errno(copy.c_str()), -1);
   }
   EXPECT_EQ(Err_String2Errno(nullptr), -1);
}

TEST(Err, ErrStringUsesErrnoAndLeavesIt) {
   errno = ENOSPC;
   EXPECT_EQ(Err_ErrString(), Err_Errno2String(ENOSPC));
   EXPECT_EQ(errno, ENOSPC);
}

TEST(Err, RacingThreadsGetOneText) {
   const int threads = 8;
   const int number = 4321; // a number no other test asks for
   std::vector<const char*> texts(threads);
   std::vector<std::thread> workers;
   for (int t = 0; t < threads; t++) {
      // Each worker writes only its own element, so the vector needs no lock.
      workers.emplace_back([&texts, t] { texts[t] = Err_Errno2String(number); });
   }
   for (std::thread& worker : workers) {
      worker.join();
   }
   for (const char* text : texts) {
      EXPECT_EQ(text, texts[0]);
   }
   EXPECT_EQ(Err_String2Errno(texts[0]), number);
}

} // namespace
