// The debug options of "pelion/debug" and the backtrace symbol mode that follows them.
#include "pelion/main/DebugOptions.h"

#include "pelion/core/Backtrace.h"
#include "pelion/core/Config.h"
#include "pelion/core/Exception.h"
#include "pelion/core/ExceptionBacktraceSettings.h"
#include "pelion/core/FormatArg.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/system/BacktraceSettings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace Pelion::Service;
using Pelion::Ref;
using Keys = std::vector<std::pair<std::string, std::string>>;

void Read(const Keys& keys) {
   Ref<Config> config;
   CreateScratchConfig(config);
   Ref<Config::View> root;
   config->GetRootView(root);
   for (const auto& [key, value] : keys) {
      root->SetString(key, value);
   }
   ReadDebugOptions(config.Get());
}

// The record and the backtrace settings are the process's: each test leaves the defaults.
class DebugOptionsTest : public testing::Test {
protected:
   ~DebugOptionsTest() override {
      Read({{"pelion/debug/prefetchSymbols", "false"},
            {"pelion/debug/prefetchCoreDumpLibs", "false"},
            {"pelion/debug/resolveSymbols", "false"},
            {"pelion/debug/exceptionBacktraceLogSize", "64"}});
      Pelion::System::SetBacktraceSettings(kept);
   }

   Pelion::System::BacktraceSettings kept = Pelion::System::GetBacktraceSettings();
};

TEST_F(DebugOptionsTest, SectionFillsTheRecord) {
   struct Case {
      const char* name;
      Keys keys;
      DebugOptions want;
   };
   const Case cases[] = {
       {"no section", {{"pelion/other", "1"}}, {false, false, false, 64}},
       {"all set",
        {{"pelion/debug/prefetchSymbols", "true"},
         {"pelion/debug/prefetchCoreDumpLibs", "true"},
         {"pelion/debug/resolveSymbols", "true"},
         {"pelion/debug/exceptionBacktraceLogSize", "0"}},
        {true, true, true, 0}},
       {"absent keys keep defaults",
        {{"pelion/debug/resolveSymbols", "true"}},
        {false, false, true, 64}},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Read({{"pelion/debug/prefetchSymbols", "false"},
            {"pelion/debug/prefetchCoreDumpLibs", "false"},
            {"pelion/debug/resolveSymbols", "false"},
            {"pelion/debug/exceptionBacktraceLogSize", "64"}});
      Read(c.keys);
      const DebugOptions& got = GetDebugOptions();
      EXPECT_EQ(got.prefetchSymbols, c.want.prefetchSymbols);
      EXPECT_EQ(got.prefetchCoreDumpLibs, c.want.prefetchCoreDumpLibs);
      EXPECT_EQ(got.resolveSymbols, c.want.resolveSymbols);
      EXPECT_EQ(got.exceptionBacktraceLogSize, c.want.exceptionBacktraceLogSize);
   }
}

// The configured size bounds the frames of an exception line, which starts past the frames
// that building every exception adds; 0 leaves the backtrace out.
TEST_F(DebugOptionsTest, TheBacktraceLogSizeShapesExceptionLines) {
   Read({{"pelion/debug/exceptionBacktraceLogSize", "3"}});
   const Pelion::ExceptionBacktraceSettings& settings = Pelion::GetExceptionBacktraceSettings();
   EXPECT_EQ(settings.frameLimit, 3);
   ASSERT_FALSE(settings.machineryFrames.empty());
   const Pelion::InvalidStateException e;
   ASSERT_NE(e.GetBacktrace(), nullptr);
   // Every backtrace begins with the capture's own frame, which the line leaves out with at
   // least the frames after it that the machinery shares.
   EXPECT_EQ(e.GetBacktrace()->GetFrames().addresses[0], settings.machineryFrames[0]);
   const std::string line = Pelion::FormatArg::WithBacktrace(&e).ToString();
   bool skipsTheMachinery = false;
   for (size_t k = 1; k <= settings.machineryFrames.size(); ++k) {
      std::string shown;
      e.GetBacktrace()->Format(shown, 2, static_cast<int32_t>(k), 3, 2);
      skipsTheMachinery |= line == Pelion::FormatArg(e).ToString() + "\n" + shown;
   }
   EXPECT_TRUE(skipsTheMachinery) << line;

   Read({{"pelion/debug/exceptionBacktraceLogSize", "0"}});
   EXPECT_EQ(Pelion::FormatArg::WithBacktrace(&e).ToString(), Pelion::FormatArg(e).ToString());
}

TEST_F(DebugOptionsTest, MalformedValueStopsTheReadWhereItIs) {
   EXPECT_THROW(Read({{"pelion/debug/resolveSymbols", "true"},
                      {"pelion/debug/exceptionBacktraceLogSize", "many"}}),
                Pelion::NumberFormatException);
   EXPECT_TRUE(GetDebugOptions().resolveSymbols);
   EXPECT_EQ(GetDebugOptions().exceptionBacktraceLogSize, 64);

   EXPECT_THROW(Read({{"pelion/debug/prefetchSymbols", "perhaps"},
                      {"pelion/debug/resolveSymbols", "false"}}),
                Pelion::NumberFormatException);
   EXPECT_TRUE(GetDebugOptions().resolveSymbols);
}

// Takes the stack inside the standard library's shared object, one of whose exported C++
// names the symbol lookup can then show.
class CapturingBuffer : public std::streambuf {
public:
   Ref<Pelion::System::Backtrace> captured;

protected:
   std::streamsize xsputn(const char*, std::streamsize count) override {
      Pelion::System::GetSystemFactory()->CreateBacktrace(captured);
      return count;
   }
};

TEST_F(DebugOptionsTest, ConfiguredSymbolModeFollowsResolveSymbols) {
   CapturingBuffer buffer;
   std::ostream(&buffer).write("x", 1);
   Ref<Pelion::System::Backtrace> backtrace = buffer.captured;
   ASSERT_TRUE(backtrace);
   auto format = [&](int32_t mode) {
      std::string text;
      backtrace->Format(text, mode, 0, INT32_MAX, 0);
      return text;
   };
   const std::string names = format(1);
   const std::string bare = format(0);
   ASSERT_NE(names, bare);

   Read({{"pelion/debug/resolveSymbols", "true"}});
   EXPECT_EQ(format(2), names);
   Read({{"pelion/debug/resolveSymbols", "false"}});
   EXPECT_EQ(format(2), bare);
   // Without the section the option keeps what it had.
   Read({{"pelion/debug/resolveSymbols", "true"}});
   Read({});
   EXPECT_EQ(format(2), names);
}

} // namespace
