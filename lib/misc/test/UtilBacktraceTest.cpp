// Backtrace printing along the frame-pointer chain.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "lib/misc/utilBacktrace.h"
#include "lib/string/str.h"

namespace {

void Collect(void* data, const char* format, ...) {
   char line[512];
   va_list ap;
   va_start(ap, format);
   Str_Vsnprintf(line, sizeof line, format, ap);
   va_end(ap);
   static_cast<std::vector<std::string>*>(data)->push_back(line);
}

int Recurse(int depth, std::vector<std::string>* lines);
// Called through a volatile pointer so that the compiler cannot turn the recursion into a loop.
int (*volatile recurse)(int, std::vector<std::string>*) = Recurse;

// Asking for its own frame address keeps a frame pointer in this function, so the chain
// through it is intact whatever the optimisation level.
__attribute__((noinline)) int Recurse(int depth, std::vector<std::string>* lines) {
   void* volatile frame = __builtin_frame_address(0);
   (void)frame;
   if (depth == 0) {
      Util_BacktraceToFunc(0, Collect, lines);
      return 0;
   }
   return recurse(depth - 1, lines) + 1;
}

size_t CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
   size_t n = 0;
   for (const auto& line : lines) {
      n += line.compare(0, prefix.size(), prefix) == 0;
   }
   return n;
}

TEST(UtilBacktrace, DeepStackStopsAt256FramesPerWalk) {
   std::vector<std::string> lines;
   Recurse(300, &lines);
   ASSERT_FALSE(lines.empty());
   EXPECT_EQ(lines[0], "Backtrace:\n");
   EXPECT_EQ(CountPrefix(lines, "Backtrace["), 256u);
   EXPECT_EQ(CountPrefix(lines, "SymBacktrace["), 256u);

   const std::regex plain("Backtrace\\[([0-9]+)\\] 0x([0-9a-f]+) eip 0x[0-9a-f]+ \n");
   const std::regex symbolic(
       "SymBacktrace\\[[0-9]+\\] 0x[0-9a-f]+ eip 0x[0-9a-f]+ in function .* in object .* "
       "loaded at 0x[0-9a-f]+\n");
   // Callers' frames lie higher up the stack, one after another.
   uint64_t previous = 0;
   ASSERT_EQ(lines.size(), 1u + 2 * 256);
   for (size_t i = 1; i <= 256; i++) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(lines[i], m, plain)) << lines[i];
      EXPECT_EQ(std::stoul(m[1]), i - 1);
      uint64_t frame = std::stoull(m[2], nullptr, 16);
      EXPECT_GT(frame, previous);
      previous = frame;
   }
   EXPECT_TRUE(std::regex_match(lines[257], symbolic)) << lines[257];
}

TEST(UtilBacktrace, ShallowThreadStackEndsOnItsOwn) {
   std::vector<std::string> lines;
   std::thread([&lines] { Util_BacktraceToFunc(42, Collect, &lines); }).join();
   ASSERT_FALSE(lines.empty());
   EXPECT_EQ(lines[0], "Backtrace for bugNr=42\n");
   size_t frames = CountPrefix(lines, "Backtrace[");
   EXPECT_GE(frames, 1u);
   EXPECT_LT(frames, 256u);
   EXPECT_EQ(CountPrefix(lines, "SymBacktrace["), frames);
   EXPECT_EQ(lines.size(), 1 + 2 * frames);
}

} // namespace
