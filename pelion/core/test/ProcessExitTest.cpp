// Tests of the immediate process exit, in a forked child.
#include "pelion/core/ProcessExit.h"

#include "testsupport/ForkedChild.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

using namespace Pelion::System;
using namespace KelTest;

// Forks a child that leaves text in a stdio buffer and registers an exit handler, then checks in
// the parent that ExitImmediately(7) gave status 7, got the buffered text into the file and
// skipped the handler.
TEST(ProcessExit, ExitImmediatelyFlushesStreamsButRunsNoExitHandler) {
   ScratchDirectory dir;
   const std::string path = dir / "out";
   ChildResult result = RunInChild([&] {
      // Static, because atexit takes a plain function pointer and so its lambda cannot capture.
      static FILE* file = fopen(path.c_str(), "w");
      atexit([] { fputs(" exit handler", file); });
      fputs("buffered", file);
      ExitImmediately(7);
   });
   EXPECT_TRUE(result.ExitedWith(7));
   EXPECT_EQ(ReadFile(path), "buffered");
}

} // namespace
