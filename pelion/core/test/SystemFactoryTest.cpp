// Tests of the system factory's own logic.
#include "pelion/core/SystemFactory.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Mutex.h"
#include "pelion/core/Writer.h"
#include "pelion/system/test/FakeSystemFactory.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace Pelion;
using namespace Pelion::System;

// Checks that GetSystemFactory keeps returning one platform factory, that scoped factories replace
// it and put it back like a stack, and that the rollover log writer refuses unusable file counts.
// Products come back through a Ref out parameter, which drops the object it held before. The log
// writer test covers both the refused counts and, in a scratch directory, the accepted ones.
TEST(SystemFactory, OneFactoryWhoseProductsReplaceTheOutValue) {
   SystemFactory* factory = GetSystemFactory();
   EXPECT_EQ(factory, GetSystemFactory());
   Ref<Mutex> out;
   factory->CreateMutex(out);
   // The second reference keeps the first mutex alive, so the second cannot reuse its address and
   // the count can still be read below.
   Ref<Mutex> kept = out;
   factory->CreateMutex(out);
   EXPECT_NE(out, kept);
   EXPECT_EQ(kept->GetRefCount(), 1); // the out value released the first mutex
}

// Scopes nest: each installs its factory and puts back the one before; a stand-in hands what
// it does not replace to the platform.
TEST(SystemFactory, ScopedFactoriesInstallAndRestoreInOrder) {
   SystemFactory* platform = GetSystemFactory();
   struct MutexCounter : Testing::FakeSystemFactory {
      void CreateMutex(Ref<Mutex>& out) override {
         ++mutexes;
         // The qualified name runs the base version; a plain CreateMutex call would recurse
         // without end.
         FakeSystemFactory::CreateMutex(out);
      }
      int mutexes = 0;
   } outer, inner;
   {
      ScopedSystemFactory useOuter(outer);
      EXPECT_EQ(GetSystemFactory(), &outer);
      {
         ScopedSystemFactory useInner(inner);
         EXPECT_EQ(GetSystemFactory(), &inner);
         Ref<Mutex> mutex;
         GetSystemFactory()->CreateMutex(mutex);
         EXPECT_TRUE(mutex);
      }
      EXPECT_EQ(GetSystemFactory(), &outer);
   }
   EXPECT_EQ(GetSystemFactory(), platform);
   EXPECT_EQ(inner.mutexes, 1);
   // The inner factory passes the request to the platform, not to the factory installed before it,
   // so the outer count stays 0.
   EXPECT_EQ(outer.mutexes, 0);
}

TEST(SystemFactory, RolloverLogWriterNeedsTwoFilesOrNoLimit) {
   // Of the negative counts tried, -2 is refused here while -1 is accepted below.
   for (int count : {0, 1, -2}) {
      SCOPED_TRACE(count);
      Ref<Writer> out;
      try {
         GetSystemFactory()->CreateRolloverLogWriter("/nonexistent", "kel", 1024, count, "", false,
                                                     -1, out);
         // Reached only when nothing was thrown; an exception of another type escapes the catch
         // and fails the test as well.
         ADD_FAILURE();
      } catch (const InvalidArgumentException& e) {
         EXPECT_EQ(std::string(e.what()), "Invalid argument : At least two log files required. " +
                                              std::to_string(count) + " specified");
      }
   }
   // Accepted counts build a writer in a real directory.
   KelTest::ScratchDirectory dir;
   for (int count : {-1, 2}) {
      SCOPED_TRACE(count);
      Ref<Writer> out;
      try {
         GetSystemFactory()->CreateRolloverLogWriter(dir.Path(), "kel", 1024, count, "", false, -1,
                                                     out);
      } catch (const std::exception& e) {
         ADD_FAILURE() << e.what();
      }
      EXPECT_TRUE(out);
      // The failed expectation above does not stop the test, hence the null check before the call.
      if (out) out->Close();
   }
}

} // namespace
