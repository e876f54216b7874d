#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/misc/stdioUtil.h"

namespace {

// Every line of the text, then "<EOF>" or "<error>".
std::vector<std::string> ReadAll(const std::string& text, size_t max = 0) {
   FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
   std::vector<std::string> lines;
   for (;;) {
      char* line = reinterpret_cast<char*>(1);
      size_t count = 0;
      StdIO_Status status = StdIO_ReadNextLine(f, &line, max, &count);
      if (status != StdIO_Success) {
         EXPECT_EQ(line, nullptr);
         lines.push_back(status == StdIO_EOF ? "<EOF>" : "<error>");
         break;
      }
      EXPECT_EQ(std::string(line).size(), count);
      lines.push_back(std::string(line, count));
      free(line);
   }
   const int readError = errno;
   fclose(f);
   errno = readError; // the read's error, whatever closing the stream did to errno
   return lines;
}

using Lines = std::vector<std::string>;

} // namespace

TEST(StdIOReadNextLine, SplitsOnEveryTerminator) {
   const std::pair<std::string, Lines> kCases[] = {
       {"a\r\nb", {"a", "b", "<EOF>"}},
       {"x\ny\rz\r\n\nw\n", {"x", "y", "z", "", "w", "<EOF>"}},
       {"\r\r\n", {"", "", "<EOF>"}},
       {"a\r", {"a", "<EOF>"}}, // a final CR is a terminator, not an error
       {"", {"<EOF>"}},
       {std::string(1000, 'q') + "\n", {std::string(1000, 'q'), "<EOF>"}},
   };
   for (const auto& [text, want] : kCases) {
      SCOPED_TRACE(text.substr(0, 20));
      EXPECT_EQ(ReadAll(text), want);
   }
}

TEST(StdIOReadNextLine, RefusesLinesThatReachTheLimit) {
   EXPECT_EQ(ReadAll("abcd\n", 5), (Lines{"abcd", "<EOF>"}));
   errno = 0;
   EXPECT_EQ(ReadAll("abcde\n", 5), (Lines{"<error>"}));
   EXPECT_EQ(errno, E2BIG);
}

TEST(StdIOReadNextLine, ReadErrorIsAnError) {
   FILE* f = fopen("/dev/null", "w"); // reading a write-only stream fails
   ASSERT_NE(f, nullptr);
   char* line;
   size_t count;
   EXPECT_EQ(StdIO_ReadNextLine(f, &line, 0, &count), StdIO_Error);
   EXPECT_EQ(ferror(f), 0) << "the error state is cleared";
   fclose(f);
}
