// Bounded formatting, copying and searching.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/string/str.h"

namespace {

// Checks the limits of the bounded string functions, mostly one byte to either side of what fits.
// Functions that report truncation are checked by return value and by the text left behind. Those
// that stop the process are run under EXPECT_DEATH, which uses a child process, so the parent's
// buffers stay as they were and the test can go on.
TEST(StrSnprintf, ReportsFitOrTruncation) {
   char buf[16];
   EXPECT_EQ(Str_Snprintf(buf, 6, "%s", "abcde"), 5);
   EXPECT_STREQ(buf, "abcde");
   EXPECT_EQ(Str_Snprintf(buf, 5, "%s", "abcde"), -1);
   EXPECT_STREQ(buf, "abcd");
   memset(buf, 'x', sizeof buf);
   // Size 0 leaves no room even for the NUL, so the buffer must stay untouched.
   EXPECT_EQ(Str_Snprintf(buf, 0, "%s", "abc"), -1);
   EXPECT_EQ(buf[0], 'x');
   // A null buffer is accepted, but the length 1 is not below size 0, so the call still returns
   // -1.
   EXPECT_EQ(Str_Snprintf(nullptr, 0, "%d", 5), -1);
   EXPECT_EQ(Str_Snprintf(buf, 1, "a"), -1);
   EXPECT_STREQ(buf, "");
}

TEST(StrSnprintf, TruncationNeverSplitsACharacter) {
   struct Case {
      const char* text;
      size_t size;
      const char* kept;
   };
   // Size 6 keeps five bytes at first. In the first case the fifth is a lead byte without its
   // partner, so the cut moves back to "abcd".
   const Case cases[] = {
       {"abcd\xC3\xA9z", 6, "abcd"},         // lead byte of a two-byte character cut off
       {"abcd\xC3\xA9z", 7, "abcd\xC3\xA9"}, // the character fits whole
       {"ab\xE2\x82\xAC", 5, "ab"},          // two of three bytes fit
       {"ab\xF0\x9F\x98\x80", 6, "ab"},      // three of four bytes fit
       {"\xC3\xA9\xC3\xA9", 4, "\xC3\xA9"},  {"abc", 3, "ab"},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.text);
      char buf[16];
      EXPECT_EQ(Str_Snprintf(buf, c.size, "%s", c.text), -1);
      EXPECT_STREQ(buf, c.kept);
   }
}

TEST(StrSprintf, StopsWhenTheBufferIsTooSmall) {
   char buf[4];
   EXPECT_EQ(Str_Sprintf(buf, sizeof buf, "%d", 123), 3);
   EXPECT_STREQ(buf, "123");
   // "1234" needs five bytes with its NUL.
   EXPECT_DEATH(Str_Sprintf(buf, sizeof buf, "%d", 1234), "str.cpp:[0-9]+ Buffer too small");
}

TEST(StrCopy, CopiesOrStops) {
   char buf[4] = "xy";
   EXPECT_EQ(Str_Strcpy(buf, "abc", sizeof buf), buf);
   EXPECT_STREQ(buf, "abc");
   EXPECT_DEATH(Str_Strcpy(buf, "abcd", sizeof buf), "Buffer too small");

   char cat[6] = "ab";
   // Five characters and the NUL fill the array exactly, so the next single byte has to stop.
   EXPECT_STREQ(Str_Strcat(cat, "cde", sizeof cat), "abcde");
   EXPECT_DEATH(Str_Strcat(cat, "f", sizeof cat), "Buffer too small");
   char unterminated[3] = {'a', 'b', 'c'};
   // With no NUL in the array the length found equals its size, so even an empty source is
   // refused.
   EXPECT_DEATH(Str_Strcat(unterminated, "", sizeof unterminated), "Buffer too small");
}

TEST(StrStrncat, AppendsAtMostNOrStops) {
   char buf[6] = "ab";
   EXPECT_STREQ(Str_Strncat(buf, sizeof buf, "cdefgh", 2), "abcd");
   // n would not fit, but the whole source does.
   EXPECT_STREQ(Str_Strncat(buf, sizeof buf, "e", 10), "abcde");
   EXPECT_DEATH(Str_Strncat(buf, sizeof buf, "f", 1), "Buffer too small");
   // "All of it" as n must not wrap past the check.
   char small[4] = "ab";
   // Adding SIZE_MAX to the length 2 would wrap to 1 and seem to fit.
   EXPECT_DEATH(Str_Strncat(small, sizeof small, "cdefgh", SIZE_MAX), "Buffer too small");
}

TEST(StrStrlen, StopsAtTheMaximum) {
   EXPECT_EQ(Str_Strlen("abc", 10), 3u);
   EXPECT_EQ(Str_Strlen("abc", 2), 2u);
   EXPECT_EQ(Str_Strlen("", 0), 0u);
}

TEST(StrStrnstr, SearchesOnlyTheFirstBytes) {
   const char* text = "abcdef";
   // "cd" ends exactly at byte 4, so it is found with n = 4 and missed with n = 3.
   EXPECT_EQ(Str_Strnstr(text, "cd", 4), text + 2);
   EXPECT_EQ(Str_Strnstr(text, "cd", 3), nullptr);
   EXPECT_EQ(Str_Strnstr(text, "", 0), text);
   EXPECT_EQ(Str_Strnstr(text, "ef", 100), text + 4);
   // n covers all five bytes, but the search ends at the NUL after "ab".
   EXPECT_EQ(Str_Strnstr("ab\0cd", "cd", 5), nullptr);
   EXPECT_EQ(Str_Strnstr(text, "xyz", 6), nullptr);
}

TEST(StrAsprintf, AllocatesTheResult) {
   // The starting value 99 shows that a length of 0 is really stored.
   size_t length = 99;
   // An empty result is still an allocated string, so null means failure alone.
   char* s = Str_Asprintf(&length, "%s", "");
   ASSERT_NE(s, nullptr);
   EXPECT_STREQ(s, "");
   EXPECT_EQ(length, 0u);
   free(s);

   s = Str_SafeAsprintf(&length, "%s-%d", "x", 42);
   EXPECT_STREQ(s, "x-42");
   EXPECT_EQ(length, 4u);
   free(s);

   s = Str_Asprintf(nullptr, "%d", 7);
   EXPECT_STREQ(s, "7");
   free(s);
}

TEST(StrAsprintf, SafeFormStopsOnFailure) {
   // More than 348 float digits make formatting fail.
   EXPECT_EQ(Str_Asprintf(nullptr, "%.400f", 1.0), nullptr);
   // The message names str.cpp because the VERIFY stands in Str_SafeVasprintf, not at the caller.
   EXPECT_DEATH(Str_SafeAsprintf(nullptr, "%.400f", 1.0), "VERIFY .*str.cpp:[0-9]+");
}

TEST(StrCase, MapsAsciiOnly) {
   // The bytes C3 89 are one non-ASCII capital letter. Both mappings run in place on the same
   // array and must leave it alone.
   char text[] = "Hello, W\xC3\x89RLD 42";
   EXPECT_STREQ(Str_ToLower(text), "hello, w\xC3\x89rld 42");
   EXPECT_STREQ(Str_ToUpper(text), "HELLO, W\xC3\x89RLD 42");
}

} // namespace
