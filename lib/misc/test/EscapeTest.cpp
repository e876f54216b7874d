// Escaping of chosen bytes and its reverse.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lib/misc/escape.h"

namespace {

// The result as a string, checked for its NUL and freed.
std::string Take(char* s, size_t length) {
   EXPECT_NE(s, nullptr);
   if (s == nullptr) {
      return "<null>";
   }
   EXPECT_EQ(s[length], '\0');
   std::string out(s, length);
   free(s);
   return out;
}

std::string Do(const char* esc, const int* table, const std::string& in) {
   size_t length = 0;
   char* s = Escape_Do(esc, table, in.data(), in.size(), &length);
   return Take(s, length);
}

std::string Undo(const std::string& in) {
   size_t length = 0;
   char* s = Escape_Undo('%', in.data(), in.size(), &length);
   return Take(s, length);
}

TEST(Escape, EscapesFlaggedBytes) {
   int table[256] = {};
   table['%'] = 1;
   size_t length = 0;
   char* s = Escape_DoChar('%', table, "50%", 3, &length);
   EXPECT_EQ(Take(s, length), "50%25");

   int control[256] = {};
   for (int c = 0; c < 0x20; c++) {
      control[c] = 1;
   }
   control[0xFF] = 1;
   EXPECT_EQ(Do("\\x", control, std::string("a\n\0b\xFF", 5)), "a\\x0A\\x00b\\xFF");
   EXPECT_EQ(Do("\\x", control, ""), "");
   s = Escape_DoChar('|', control, "ok", 2, nullptr);
   EXPECT_STREQ(s, "ok");
   free(s);
}

TEST(Escape, UndoReplacesOnlyCompleteSequences) {
   struct Case {
      std::string in;
      std::string want;
   };
   const Case cases[] = {
       {"50%25", "50%"},
       {"50%2", "50%2"},
       {"50%zz", "50%zz"},
       {"%4a", "J"},
       {"%4A%41", "JA"},
       {"%", "%"},
       {"", ""},
       {"a%2g", "a%2g"},
       {"%00x", std::string("\0x", 2)},
       // A byte that breaks a sequence is not read again as the start of one.
       {"%%41", "%%41"},
       {"%4%41", "%4%41"},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.in);
      EXPECT_EQ(Undo(c.in), c.want);
   }
}

} // namespace
