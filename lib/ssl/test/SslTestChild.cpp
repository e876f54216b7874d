// Fresh child processes for the tests that need OpenSSL not loaded yet.
#include "SslTestChild.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

void UseFreshChildProcess() {
   GTEST_FLAG_SET(death_test_style, "threadsafe");
}

void ChildExit(bool ok, const std::string& why) {
   if (!ok) {
      fprintf(stderr, "child: %s\n", why.c_str());
   }
   fflush(stderr);
   _exit(ok ? 0 : 1);
}
