// Command lines split into words: blanks, quotes, escapes and newlines.
#include "pelion/core/CommandLineSplitter.h"

#include "pelion/core/StringUtil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

struct Case {
   const char* line;
   Words words;
};

const Case kCases[] = {
    {"", {}},
    {" \t \n", {}},
    {"a \"b c\" 'd' \"\"", {"a", "b c", "d", ""}},
    {"a\tb  c", {"a", "b", "c"}},
    // A quoted section continues the word around it.
    {"x\"y z\"w", {"xy zw"}},
    {"\"a\"\"b\"", {"ab"}},
    {"\"\"x", {"x"}},
    {"'' ''", {"", ""}},
    // The other kind of quote is text inside a section.
    {"\"it's\"", {"it's"}},
    {"sh -c 'echo \"a b\"'", {"sh", "-c", "echo \"a b\""}},
    // Backslashes: escape outside quotes and inside double quotes, literal inside single.
    {"a\\ b", {"a b"}},
    {"\\ a", {" a"}},
    {"\"a\\\"b\"", {"a\"b"}},
    {"'a\\b'", {"a\\b"}},
    {"a\\\\b", {"a\\b"}},
    {"a\\\"b", {"a\"b"}},
    {"a\\", {"a"}},
    // Newlines: an escaped one joins, any other ends the word, also inside quotes.
    {"ab\\\ncd", {"abcd"}},
    {"\"a\nb\"", {"a", "b"}},
    {"a\nb", {"a", "b"}},
    {"'a\\\nb'", {"a\\", "b"}},
    {"\"a\"\n\"b\"", {"a", "b"}},
    // An unclosed quote keeps its text, but not an empty one.
    {"a \"b c", {"a", "b c"}},
    {"a \"", {"a"}},
};

TEST(CommandLineSplitter, SplitsWords) {
   for (const Case& c : kCases) {
      SCOPED_TRACE(c.line);
      Words out = {"stale"};
      Pelion::System::SplitCommandLine(c.line, out);
      EXPECT_EQ(out, c.words);
      Words viaStringUtil = {"stale"};
      Pelion::StringUtil::SplitArguments(c.line, viaStringUtil);
      EXPECT_EQ(viaStringUtil, c.words);
   }
}

} // namespace
