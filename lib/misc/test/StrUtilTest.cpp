#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lib/misc/strutil.h"

TEST(StrUtilGetNextToken, SkipsDelimiterRunsAndStopsOnTheNext) {
   unsigned int index = 0;
   char* token = StrUtil_GetNextToken(&index, ",,a,b", ",");
   EXPECT_STREQ(token, "a");
   EXPECT_EQ(index, 3u);
   free(token);
   token = StrUtil_GetNextToken(&index, ",,a,b", ",");
   EXPECT_STREQ(token, "b");
   EXPECT_EQ(index, 5u);
   free(token);
   EXPECT_EQ(StrUtil_GetNextToken(&index, ",,a,b", ","), nullptr);

   std::vector<std::string> tokens;
   index = 0;
   while (char* t = StrUtil_GetNextToken(&index, " tls1.1, ,tls1.2 ", ", ")) {
      tokens.push_back(t);
      free(t);
   }
   EXPECT_EQ(tokens, (std::vector<std::string>{"tls1.1", "tls1.2"}));
}

TEST(StrUtilStrToUint, ParsesLikeA32BitStrtoul) {
   struct Case {
      const char* text;
      bool ok;
      uint32_t value;
      size_t used;
   };
   const Case kCases[] = {
       {"42x", true, 42, 2},
       {" 7", true, 7, 2},
       {"4294967295", true, 4294967295u, 10},
       {"-1", true, 4294967295u, 2}, // the 32-bit strtoul wraps negative numbers
       {"4294967296", false, 0, 0},
       {"-4294967296", false, 0, 0},
       {"99999999999999999999999", false, 0, 0},
       {"", false, 0, 0},
       {"x1", false, 0, 0},
   };
   for (const Case& c : kCases) {
      SCOPED_TRACE(c.text);
      const char* p = c.text;
      uint32_t value = 12345;
      EXPECT_EQ(StrUtil_StrToUint(&value, &p), c.ok);
      EXPECT_EQ(value, c.ok ? c.value : 12345u);
      EXPECT_EQ(static_cast<size_t>(p - c.text), c.used);
   }
}
