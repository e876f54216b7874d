// Tests of backtrace capture and its readable and compact text forms.
#include "pelion/system/BacktraceImpl.h"

#include "lib/misc/backtraceContext.h"
#include "lib/productState/productState.h"
#include "pelion/core/Ref.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/system/BacktraceSettings.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace Pelion;
using namespace Pelion::System;

// Each level adds one frame; the work after the call keeps it from becoming a jump.
__attribute__((noinline)) Ref<Backtrace> CaptureAtDepth(int depth, int* sink) {
   // The capture happens at the innermost call, so a depth of 3 leaves four frames of this
   // function on the stack.
   if (depth == 0) {
      Ref<Backtrace> out;
      GetSystemFactory()->CreateBacktrace(out);
      return out;
   }
   Ref<Backtrace> out = CaptureAtDepth(depth - 1, sink);
   ++*sink;
   return out;
}

Ref<Backtrace> DeepBacktrace(int depth) {
   int sink = 0;
   return CaptureAtDepth(depth, &sink);
}

std::vector<std::string> Lines(const std::string& text) {
   std::vector<std::string> lines;
   std::istringstream in(text);
   for (std::string line; std::getline(in, line);)
      lines.push_back(line);
   return lines;
}

// The numbers of the "backtrace[NN]" lines, in order.
std::vector<int> FrameNumbers(const std::string& text) {
   std::vector<int> numbers;
   // Wants at least two digits and a space after the bracket, so "backtrace[07] " gives 7, while
   // the begin and end lines give nothing.
   std::regex frameLine(R"(^backtrace\[(\d\d+)\] )");
   for (const std::string& line : Lines(text)) {
      std::smatch m;
      if (std::regex_search(line, m, frameLine)) numbers.push_back(std::stoi(m[1]));
   }
   return numbers;
}

// Half open: Range(5, 8) is 5, 6, 7, and the result is empty when from is not below to.
std::vector<int> Range(int from, int to) {
   std::vector<int> numbers;
   for (int i = from; i < to; i++)
      numbers.push_back(i);
   return numbers;
}

std::string ExecutableBaseName() {
   char path[4096];
   // readlink writes no terminator, so one byte is kept back for it. A failure returns -1, which
   // the next line turns into an empty path.
   ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
   path[n > 0 ? n : 0] = '\0';
   std::string full(path);
   // Without a slash, rfind gives npos, and adding 1 wraps to 0, so the whole string is returned.
   return full.substr(full.rfind('/') + 1);
}

class BacktraceImplTest : public testing::Test {
protected:
   // The settings are global to the process, so a test's replacements would leak into later tests.
   // The destructor also runs after a failed ASSERT has left the test early.
   ~BacktraceImplTest() override { SetBacktraceSettings(kept); }
   BacktraceSettings kept = GetBacktraceSettings();
};

TEST_F(BacktraceImplTest, CaptureIsBoundedToTheFrameRecord) {
   Ref<Backtrace> shallow = DeepBacktrace(0);
   EXPECT_GT(shallow->GetFrames().frameCount, 1);
   EXPECT_EQ(shallow->GetFrames().reserved, 0u);

   // A hundred nested calls are meant to overfill the record, so the count must stop exactly at
   // the limit.
   Ref<Backtrace> deep = DeepBacktrace(100);
   EXPECT_EQ(deep->GetFrames().frameCount, Backtrace::kMaxFrames);
}

TEST_F(BacktraceImplTest, SelectsFramesWithClampedBounds) {
   Ref<Backtrace> bt = DeepBacktrace(25);
   const int n = bt->GetFrames().frameCount;
   // The expected ranges below are built from n, so too short a capture would make the cases
   // meaningless. The 26 nested calls alone exceed 20.
   ASSERT_GE(n, 20);

   struct Case {
      int32_t first, count;
      std::vector<int> frames;
   };
   const Case cases[] = {
       {5, 100, Range(5, n)},       // the count is cut to the frames there are
       {-4, 3, Range(0, 3)},        // a negative first counts as 0
       {0, INT32_MAX, Range(0, n)}, // a count that overflows first + count
       {n - 1, 1, Range(n - 1, n)}, // the last frame alone
       {n + 3, 5, {}},              // beyond the end: no frame lines
       {2, -1, {}},                 // a negative count: no frame lines
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.first << "/" << c.count);
      std::string text;
      bt->Format(text, 0, c.first, c.count, 0);
      EXPECT_EQ(FrameNumbers(text), c.frames);
      // Both markers are required in every case, even where no frame is selected.
      EXPECT_TRUE(text.rfind("[backtrace begin] ", 0) == 0);
      EXPECT_TRUE(text.ends_with("\n[backtrace end]"));
   }
}

TEST_F(BacktraceImplTest, HeaderNamesProductBuildAndTag) {
   SetBacktraceSettings({[] { return false; }, [] { return "kelTag"; }});
   std::string text;
   DeepBacktrace(0)->Format(text, 0, 0, 1, 0);
   // Pads to at least five digits, so build 123 appears as "build-00123".
   char build[16];
   snprintf(build, sizeof build, "%05u", ProductState_GetBuildNumber());
   EXPECT_EQ(Lines(text).at(0),
             std::string("[backtrace begin] product: ") + ProductState_GetName() +
                 ", version: " + ProductState_GetVersion() + ", build: build-" + build +
                 ", tag: kelTag, cpu: x86, os: linux, buildType: release");
}

TEST_F(BacktraceImplTest, FrameTextNamesModuleAndOffset) {
   // The test program's own frames print its base name and an upper-case offset.
   std::string text;
   // Asks for three frames and accepts a match in any of them, since the innermost ones need not
   // belong to the test program.
   DeepBacktrace(0)->Format(text, 0, 0, 3, 0);
   std::regex ownFrame("backtrace\\[0[0-2]\\] " + ExecutableBaseName() + "\\[0x[0-9A-F]{8,}\\]");
   EXPECT_TRUE(std::regex_search(text, ownFrame)) << text;

   std::string unplaced;
   // Address 0x10 is expected to lie in no module. The symbol text holds a mangled name and
   // resolving is on, yet the name must not be printed.
   AppendBacktraceFrameText(unplaced, reinterpret_cast<const void*>(0x10), "x(_Z1fv+0x1)", true);
   EXPECT_EQ(unplaced, "(no module)");
}

TEST_F(BacktraceImplTest, ResolvedNamesAreDemangledFromTheSymbolText) {
   // An address inside the test program gives a fixed module text. With null symbol text nothing
   // follows it, so it serves as the common prefix of the cases below.
   const void* here = reinterpret_cast<const void*>(&DeepBacktrace);
   std::string module;
   AppendBacktraceFrameText(module, here, nullptr, true);
   ASSERT_TRUE(module.starts_with(ExecutableBaseName() + "[0x")) << module;

   struct Case {
      const char* symbolText;
      bool resolve;
      const char* added;
   };
   const Case cases[] = {
       {"lib.so(_ZN6Pelion6System3FooEi+0x1a) [0x1]", true, ": Pelion::System::Foo(int)"},
       {"lib.so(_ZN6Pelion6System3FooEi+0x1a) [0x1]", false, ""},
       {"lib.so(main+0x10) [0x1]", true, ""},        // not a mangled name
       {"lib.so(+0x10) [0x1]", true, ""},            // no name at all
       {"lib.so(_ZN6Pelion3FooEv) [0x1]", true, ""}, // no offset after the name
       {"lib.so [0x1]", true, ""},
       {nullptr, true, ""},
   };
   // Address and prefix stay the same, so a difference can only come from the symbol text or the
   // resolve flag; the first two cases differ in the flag alone.
   for (const Case& c : cases) {
      SCOPED_TRACE(c.symbolText != nullptr ? c.symbolText : "(null)");
      std::string text;
      AppendBacktraceFrameText(text, here, c.symbolText, c.resolve);
      EXPECT_EQ(text, module + c.added);
   }
}

TEST_F(BacktraceImplTest, SymbolModeDecidesResolution) {
   Ref<Backtrace> bt = DeepBacktrace(3);
   auto format = [&](int32_t mode) {
      std::string text;
      bt->Format(text, mode, 0, INT32_MAX, 0);
      return text;
   };
   // Modes 0 and 1 are fixed, without and with names, and serve as references for mode 2, which
   // follows the resolveSymbols setting.
   const std::string none = format(0);
   const std::string names = format(1);
   // A resolved name follows the offset's closing bracket as "]: ", so that sequence must not
   // occur in the plain text.
   EXPECT_FALSE(std::regex_search(none, std::regex(R"(\]: )"))) << none;
   EXPECT_EQ(bt->ToString(), names);

   // Only the resolve hook is replaced. Keeping componentName leaves the header's tag as it was,
   // so whole texts can be compared.
   SetBacktraceSettings({[] { return false; }, kept.componentName});
   EXPECT_EQ(format(2), none);
   SetBacktraceSettings({[] { return true; }, kept.componentName});
   EXPECT_EQ(format(2), names);
}

TEST_F(BacktraceImplTest, UnknownSymbolModePanics) {
   Ref<Backtrace> bt = DeepBacktrace(0);
   // EXPECT_DEATH runs this in a child process, so the zero core limit keeps the expected crash
   // from leaving a core file and does not affect the test process.
   auto formatWithoutCore = [&] {
      struct rlimit noCore = {0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      std::string text;
      // Mode 3 is just past the modes 0 to 2 used above.
      bt->Format(text, 3, 0, 1, 0);
   };
   EXPECT_DEATH(formatWithoutCore(), "NOT_REACHED system/BacktraceImpl:[0-9]+");
}

TEST_F(BacktraceImplTest, CompactStylesEncodeTheSelectedFrames) {
   SetBacktraceSettings({kept.resolveSymbols, [] { return "kel"; }});
   Ref<Backtrace> bt = DeepBacktrace(10);
   const Backtrace::Frames& frames = bt->GetFrames();
   // Holds frames 2, 3 and 4, the same ones that first 2 and count 3 select in the Format call
   // below.
   uintptr_t selected[3];
   for (int i = 0; i < 3; i++)
      selected[i] = reinterpret_cast<uintptr_t>(frames.addresses[2 + i]);
   char expected[1024];
   // The component name must equal the one set above, as it goes into the encoded text. A failure
   // here would leave nothing valid to compare with.
   ASSERT_TRUE(Backtrace_FormatContext(3, selected, expected, sizeof expected, "kel"));

   // Styles 1 and 2 must both give exactly this text.
   for (int32_t style : {1, 2}) {
      SCOPED_TRACE(style);
      std::string text;
      bt->Format(text, 0, 2, 3, style);
      EXPECT_EQ(text, expected);
      EXPECT_TRUE(text.starts_with("[context]") && text.ends_with("[/context]"));
   }
}

} // namespace
