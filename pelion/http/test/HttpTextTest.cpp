// The query-string, URL-coding and HTML-escaping helpers, from tables.
#include <gtest/gtest.h>

#include "pelion/http/HttpStatus.h"
#include "pelion/http/HttpText.h"

#include <map>
#include <string>
#include <utility>

namespace {
using namespace Pelion::Http;

TEST(ParseQueryString, SplitsDecodesValuesAndDropsEmptyKeys) {
   struct Case {
      const char* text;
      std::map<std::string, std::string> want;
   };
   // Values are decoded and keys are not, so k%41=v%41 gives the key k%41 with the value vA. A
   // repeated key keeps its last value, and a second equals sign is dropped: a=b=c gives bc. An
   // empty value is kept when an ampersand ends the pair, as in a=&b=1, but not at the end of the
   // text, as in a=1&b=.
   const Case kCases[] = {
       {"", {}},
       {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
       {"a=x+y%41&a=2", {{"a", "2"}}},
       {"k%41=v%41", {{"k%41", "vA"}}},
       {"a=b=c", {{"a", "bc"}}},
       {"=v&k=", {}},
       {"a=1&b=", {{"a", "1"}}},
       {"a&b=1", {{"a", ""}, {"b", "1"}}},
       {"a=&b=1", {{"a", ""}, {"b", "1"}}},
       {"a=%4", {{"a", "%4"}}},
   };
   for (const Case& c : kCases) {
      SCOPED_TRACE(c.text);
      std::map<std::string, std::string> got;
      ParseQueryString(c.text, got);
      EXPECT_EQ(got, c.want);
   }
}

TEST(UrlCoding, DecodesAndEncodes) {
   using namespace std::string_literals;
   // An escape needs two characters after the percent sign, else it stays as text. Its digits
   // count up to the first that is not hexadecimal: %4g gives 4, %zz gives 0, and %%41 takes %4 as
   // its digits, gives 0 and leaves the 1. The s suffix keeps the NUL bytes, and the split literal
   // stops \0 and 1 from joining into one octal escape.
   const std::pair<std::string, std::string> kDecode[] = {
       {"a+b", "a b"},
       {"%41%62", "Ab"},
       {"%4", "%4"},
       {"%", "%"},
       {"x%4g", "x\x04"},
       {"%zz", "\0"s},
       {"100%", "100%"},
       {"%%41", "\0"
                "1"s},
   };
   for (const auto& [text, decoded] : kDecode) {
      SCOPED_TRACE(text);
      EXPECT_EQ(UrlDecode(text), decoded);
   }
   EXPECT_EQ(PercentEncode("vm-12"), "vm%2d12");
   // A space becomes %20 rather than a plus sign, and hex digits are lower case.
   EXPECT_EQ(PercentEncode("a b/\xff"), "a%20b%2f%ff");
   EXPECT_EQ(UrlDecode(PercentEncode("any text: ?&=+%")), "any text: ?&=+%");
}

TEST(EscapeHtml, EscapesFourCharactersAndBreaks) {
   EXPECT_EQ(EscapeHtml("<a href=\"x\">&'</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;'&lt;/a&gt;");
   // A carriage return directly followed by a line feed is one break; the reverse order is two, as
   // between d and e.
   EXPECT_EQ(EscapeHtmlWithBreaks("a\nb\rc\r\nd\n\re<"), "a<br />b<br />c<br />d<br /><br />e&lt;");
}

TEST(StatusText, KnownAndUnknownCodes) {
   EXPECT_STREQ(GetStatusText(400), "Bad Request");
   EXPECT_STREQ(GetStatusText(401), "Unauthorized");
   EXPECT_STREQ(GetStatusText(404), "Not Found");
   EXPECT_STREQ(GetStatusText(503), "Service Unavailable");
   EXPECT_STREQ(GetStatusText(299), "Unknown");
}

} // namespace
