// The crash-related start-up settings: dump location, malloc guards, the own-panic check and
// the out-of-memory handler.
#include "pelion/main/CrashHandlingSettings.h"

#include "pelion/core/Exception.h"
#include "pelion/main/test/AppTestSupport.h"
#include "pelion/system/PanicDumpLocation.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dlfcn.h>
#include <malloc.h>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace AppTest;
using namespace Pelion::Service;
using Pelion::Ref;

using Keys = std::vector<std::pair<std::string, std::string>>;

// A configuration holding the keys; views do not keep their configuration alive.
class RootWith {
public:
   RootWith() : RootWith(Keys{}) {}
   explicit RootWith(const Keys& keys) {
      CreateScratchConfig(config);
      config->GetRootView(root);
      for (const auto& [key, value] : keys) {
         root->SetString(key, value);
      }
   }
   const Config::View& operator*() const { return *root; }

private:
   Ref<Config> config;
   Ref<Config::View> root;
};

TEST(CrashHandlingSettings, DumpLocationFollowsTheLogAndPanicKeys) {
   struct Case {
      const char* what;
      Keys keys;
      const char* name;
      const char* directory;
   };
   const Case cases[] = {
       {"log defaults", {{"log/directory", "/logs"}}, "pelionApp", "/logs"},
       {"log name", {{"log/directory", "/logs"}, {"log/name", "kel"}}, "kel", "/logs"},
       {"no files, no panic directory",
        {{"log/outputToFiles", "false"}, {"log/directory", "/logs"}},
        "",
        ""},
       {"no files, panic directory and name",
        {{"log/outputToFiles", "false"}, {"panic/directory", "/p"}, {"panic/name", "pn"}},
        "pn",
        "/p"},
       {"no files, panic directory, log name",
        {{"log/outputToFiles", "false"}, {"panic/directory", "/p"}, {"log/name", "kel"}},
        "kel",
        "/p"},
       {"empty panic directory", {{"log/directory", "/logs"}, {"panic/directory", ""}}, "", ""},
       {"bad outputToFiles", {{"log/outputToFiles", "maybe"}, {"log/directory", "/logs"}}, "", ""},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      Pelion::System::SetPanicDumpLocation("", "");
      KelTest::DefaultLogCapture capture;
      SetPanicDumpLocationFromConfig(*RootWith(c.keys));
      EXPECT_STREQ(Pelion::System::GetPanicDumpName(), c.name);
      EXPECT_STREQ(Pelion::System::GetPanicDumpDirectory(), c.directory);
      const bool warned =
          capture.Text().find("Encountered errors while reading log/panic parameters:") !=
          std::string::npos;
      EXPECT_EQ(warned, std::string(c.what) == "bad outputToFiles") << capture.Text();
   }
   Pelion::System::SetPanicDumpLocation("", "");
}

TEST(CrashHandlingSettings, MallocGuardsFollowTheKey) {
   {
      KelTest::DefaultLogCapture capture;
      SetMallocGuards(*RootWith());
      EXPECT_NE(capture.Text().find("Glibc malloc guards disabled.\n"), std::string::npos);
   }
   EXPECT_THROW(SetMallocGuards(*RootWith(Keys{{"pelion/useMallocGuards", "maybe"}})),
                Pelion::NumberFormatException);
   // Switching them on changes the allocator for good: in a child, against what mallopt says.
   ChildResult child = RunInChild([] {
      KelTest::DefaultLogCapture capture;
      SetMallocGuards(*RootWith(Keys{{"pelion/useMallocGuards", "true"}}));
      Report("log", capture.Text().find("Glibc malloc guards enabled.\n") != std::string::npos
                        ? "enabled"
                        : capture.Text());
      Report("oracle", mallopt(M_PERTURB, 0x87) == 1 ? "enabled" : "refused");
   });
   ASSERT_TRUE(child.ExitedWith(0)) << child.output;
   if (Reported(child, "oracle") == "enabled") {
      EXPECT_EQ(Reported(child, "log"), "enabled");
   } else {
      EXPECT_NE(Reported(child, "log").find("Failed to enable glibc malloc guards."),
                std::string::npos);
   }
}

TEST(CrashHandlingSettings, APanicOfAnotherLibraryIsRefused) {
   // Nothing hides ours in this program.
   CheckOwnPanic(*RootWith());
   ChildResult child = RunInChild([] {
      if (dlopen(KEL_TEST_HIDDEN_PANIC_PATH, RTLD_NOW | RTLD_GLOBAL) == nullptr) {
         Report("dlopen", dlerror());
         return;
      }
      CheckOwnPanic(*RootWith(Keys{{"pelion/crashhandling/enforceOwnPanic", "false"}}));
      Report("disabled", "passed");
      CheckOwnPanic(*RootWith());
      Report("enforced", "passed");
   });
   EXPECT_TRUE(child.AbortedBySignal(SIGABRT)) << child.status << "\n" << child.output;
   EXPECT_EQ(Reported(child, "disabled"), "passed");
   EXPECT_EQ(Reported(child, "enforced"), "(not reported)");
   EXPECT_NE(child.output.find("Pelion Panic() is hidden by another shared library."),
             std::string::npos)
       << child.output;
}

TEST(CrashHandlingSettings, TheOutOfMemoryHandlerIsInstalledUnlessSwitchedOff) {
   struct Case {
      const char* value;
      bool installed;
      bool warned;
   };
   const Case cases[] = {{nullptr, true, false}, {"false", false, false}, {"maybe", true, true}};
   for (const Case& c : cases) {
      SCOPED_TRACE(c.value != nullptr ? c.value : "absent");
      std::set_new_handler(nullptr);
      KelTest::DefaultLogCapture capture;
      Keys keys;
      if (c.value != nullptr) {
         keys.emplace_back("panicOnNewFailure", c.value);
      }
      InstallOutOfMemoryHandler(*RootWith(keys));
      EXPECT_EQ(std::get_new_handler() == &OutOfMemoryHandler, c.installed);
      EXPECT_EQ(capture.Text().find("Encountered errors while reading panicOnNewFailure "
                                    "parameter: ") != std::string::npos,
                c.warned)
          << capture.Text();
   }
   std::set_new_handler(nullptr);
}

TEST(CrashHandlingSettings, TheFirstFailedAllocationPanics) {
   ChildResult child = RunInChild([] {
      InstallOutOfMemoryHandler(*RootWith());
      std::get_new_handler()();
   });
   EXPECT_TRUE(child.AbortedBySignal(SIGABRT)) << child.status << "\n" << child.output;
   EXPECT_NE(child.output.find("Unable to allocate memory"), std::string::npos) << child.output;
}

} // namespace
