// Tests of run-time loaded libraries and of the running program as one.
#include "pelion/system/SharedLibrary.h"

#include "pelion/core/Exception.h"
#include "pelion/core/SystemFactory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>

namespace Pelion::System {
namespace {

// Drives run-time loaded libraries through the system factory and checks the paths they report,
// the entry points they resolve and the exceptions they raise. This helper only builds the object;
// each test then calls Load, GetEntryPoint and Unload itself. One test steps out of that order on
// purpose, to pin down what a second Unload and a lookup after it do.
Ref<SharedLibrary> MakeLibrary(const std::string& path) {
   Ref<SharedLibrary> library;
   GetSystemFactory()->CreateSharedLibrary(path, library);
   return library;
}

TEST(SharedLibraryPosix, TheProgramItself) {
   Ref<SharedLibrary> self = MakeLibrary("");
   EXPECT_EQ(self->GetPath(), std::filesystem::read_symlink("/proc/self/exe").string());
   self->Load();
   size_t (*found)(const char*) =
       reinterpret_cast<size_t (*)(const char*)>(self->GetEntryPoint("strlen"));
   EXPECT_EQ(found, &strlen);
   self->Unload();
}

TEST(SharedLibraryPosix, LoadsALibraryByPath) {
   // The loader itself says where the math library in this process lives.
   double (*cosine)(double) = &::cos;
   Dl_info info;
   // dladdr returns zero on failure and leaves nothing usable in `info`, so the test has to stop
   // here.
   ASSERT_NE(dladdr(reinterpret_cast<void*>(cosine), &info), 0);
   Ref<SharedLibrary> library = MakeLibrary(info.dli_fname);
   EXPECT_EQ(library->GetPath(), info.dli_fname);

   library->Load();
   EXPECT_EQ(library->GetEntryPoint("cos"), reinterpret_cast<void*>(cosine));
   try {
      library->GetEntryPoint("no_such_entry_point");
      ADD_FAILURE() << "found a missing symbol";
   } catch (const NotFoundException& e) {
      EXPECT_STREQ(e.what(), "Object not found: GetEntryPoint: entryPointName = "
                             "no_such_entry_point");
   }
   library->Unload();
   try {
      library->Unload();
      ADD_FAILURE() << "unloaded twice";
   } catch (const SystemException& e) {
      EXPECT_STREQ(e.what(), "dlclose failed");
      // The loader describes its failures as text, not through errno, hence the number 0.
      EXPECT_EQ(e.GetErrorNumber(), 0);
   }
   EXPECT_THROW(library->GetEntryPoint("cos"), NotFoundException);
}

TEST(SharedLibraryPosix, FailedLoadNamesThePathAndCanBeRetried) {
   Ref<SharedLibrary> library = MakeLibrary("/nonexistent/libplugin.so");
   // The second round shows that a failed Load leaves the object able to try again and fail the
   // same way.
   for (int attempt = 0; attempt < 2; ++attempt) {
      try {
         library->Load();
         ADD_FAILURE() << "loaded a missing file";
      } catch (const SystemException& e) {
         std::string message = e.what();
         // Searching backwards from position 0 can match only at the start; the loader's own
         // wording after the prefix is left open.
         EXPECT_EQ(message.rfind("Failed to load /nonexistent/libplugin.so: ", 0), 0u) << message;
         EXPECT_EQ(e.GetErrorNumber(), 0);
      }
   }
}

} // namespace
} // namespace Pelion::System
