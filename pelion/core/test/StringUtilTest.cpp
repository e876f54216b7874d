// Tests of the string utilities: case, comparison, tokens, numbers, hex and globs.
#include "pelion/core/StringUtil.h"
#include "pelion/core/Exception.h"

#include <boost/regex.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace {

namespace SU = Pelion::StringUtil;

// Runs the string utilities over tables of input with the expected result or error. The integer
// parsers share one runner, Check, which takes a table and a parser and chooses its check by the
// outcome in the row. The outcomes keep malformed text apart from a well-formed number that does
// not fit the type. The remaining tests compare results directly or use strtod and Boost.Regex as
// a reference.
enum class Outcome { Value, Format, Range };

struct IntCase {
   const char* text;
   // Counts for Outcome::Value alone; the rows that must throw carry 0. 64 bits hold the results
   // of all the parsers here, the unsigned 32-bit one included.
   int64_t want;
   Outcome outcome;
};

// Runs a parser over a table; a range error must also be caught as a format error.
template <typename Parse> void Check(const IntCase* begin, const IntCase* end, Parse parse) {
   for (const IntCase* c = begin; c != end; ++c) {
      SCOPED_TRACE(c->text);
      switch (c->outcome) {
      case Outcome::Value:
         EXPECT_EQ(static_cast<int64_t>(parse(c->text)), c->want);
         break;
      case Outcome::Format:
         // Handlers are tried in order, so the narrower range exception has to come before the
         // format exception, or a wrong range error would pass as the right one.
         try {
            parse(c->text);
            ADD_FAILURE() << "no exception";
         } catch (const Pelion::NumberRangeException&) {
            ADD_FAILURE() << "range instead of format";
         } catch (const Pelion::NumberFormatException& e) {
            EXPECT_STREQ(e.what(), "Error formatting number");
         }
         break;
      case Outcome::Range:
         EXPECT_THROW(parse(c->text), Pelion::NumberRangeException);
         break;
      }
   }
}

constexpr Outcome V = Outcome::Value;
constexpr Outcome F = Outcome::Format;
constexpr Outcome R = Outcome::Range;

// An empty string or a bare sign is 0, and leading zeros do not count towards overflow.
// 18446744073709551616 is 2 to the power of 64, which would come out as 0 if the sum wrapped
// unnoticed. The last row shows that a bad character outweighs overflow: the number is far too
// large, but the x makes it a format error. Blanks are refused, unlike in ToInt32.
const IntCase kInt64Cases[] = {
    {"", 0, V},
    {"-", 0, V},
    {"+", 0, V},
    {"42", 42, V},
    {"+17", 17, V},
    {"-0", 0, V},
    {"9223372036854775807", std::numeric_limits<int64_t>::max(), V},
    {"-9223372036854775808", std::numeric_limits<int64_t>::min(), V},
    {"000000000000000000000000009", 9, V},
    {"9223372036854775808", 0, R},
    {"-9223372036854775809", 0, R},
    {"18446744073709551616", 0, R},
    {"99999999999999999999999", 0, R},
    {" 42", 0, F},
    {"42 ", 0, F},
    {"4x", 0, F},
    {"--1", 0, F},
    {"99999999999999999999x", 0, F},
};

TEST(StringUtil, ToInt64ParsesOrRefuses) {
   Check(std::begin(kInt64Cases), std::end(kInt64Cases), SU::ToInt64);
}

// Blanks, tabs and line ends are allowed around the number but not inside it, and a vertical tab
// is refused. 4294967296 is 2 to the power of 32, which cut to 32 bits would pass as 0.
const IntCase kInt32Cases[] = {
    {"", 0, V},
    {" \t", 0, V},
    {"  12  ", 12, V},
    {"\t-7\r\n", -7, V},
    {"+5", 5, V},
    {"2147483647", 2147483647, V},
    {"-2147483648", -2147483648LL, V},
    {"2147483648", 0, R},
    {"-2147483649", 0, R},
    {"4294967296", 0, R},
    {"99999999999999999999", 0, R},
    {"12a", 0, F},
    {"1 2", 0, F},
    {"x", 0, F},
    {"1\v", 0, F},
};

TEST(StringUtil, ToInt32ParsesOrRefuses) {
   Check(std::begin(kInt32Cases), std::end(kInt32Cases), SU::ToInt32);
}

// The digits without the sign may go up to 4294967295, and the minus is applied afterwards:
// 4294967296 - 4294967295 = 1. For that reason "-4294967296" is out of range, although it would
// wrap to 0.
const IntCase kUInt32Cases[] = {
    {"4294967295", 4294967295LL, V},
    {" 7 ", 7, V},
    // Negative text wraps as on 32 bits.
    {"-1", 4294967295LL, V},
    {"-4294967295", 1, V},
    {"4294967296", 0, R},
    {"-4294967296", 0, R},
    {"7up", 0, F},
};

TEST(StringUtil, ToUInt32ParsesOrRefuses) {
   Check(std::begin(kUInt32Cases), std::end(kUInt32Cases), SU::ToUInt32);
}

const IntCase kInt16Cases[] = {
    {"32767", 32767, V}, {"-32768", -32768, V}, {"32768", 0, R}, {"-32769", 0, R}, {"1z", 0, F},
};
const IntCase kInt8Cases[] = {
    {"127", 127, V}, {"-128", -128, V}, {"128", 0, R}, {"-129", 0, R}, {"", 0, V},
};

// The tables hold both limits of each type and the first value beyond each of them.
TEST(StringUtil, NarrowParsersCheckTheirRange) {
   Check(std::begin(kInt16Cases), std::end(kInt16Cases), SU::ToInt16);
   Check(std::begin(kInt8Cases), std::end(kInt8Cases), SU::ToInt8);
}

TEST(StringUtil, ToDoubleAcceptsTheUsualFormsOnly) {
   for (const char* text : {"1.5", "-2.5e3", "1E-7", "0.1", "+3", ".5", "123456789.125"}) {
      SCOPED_TRACE(text);
      // An exact comparison, so the result must be the very double that strtod gives.
      EXPECT_EQ(SU::ToDouble(text), std::strtod(text, nullptr));
   }
   for (const char* text : {"nan", "NaN", "NAN", "nan(123)"}) {
      // NaN is unequal to itself, so it cannot be checked with EXPECT_EQ.
      EXPECT_TRUE(std::isnan(SU::ToDouble(text))) << text;
   }
   EXPECT_EQ(SU::ToDouble("-INFINITY"), -std::numeric_limits<double>::infinity());
   EXPECT_EQ(SU::ToDouble("inf"), std::numeric_limits<double>::infinity());
   // 0.25 has an exact binary form, so float and double agree on it.
   EXPECT_EQ(SU::ToFloat("0.25"), 0.25f);
   EXPECT_TRUE(std::isinf(SU::ToFloat("-Inf")));
   // Stricter than strtod, which skips leading blanks and stops quietly at the first bad
   // character. Empty text is an error here, while the integer parsers take it as 0.
   for (const char* text : {"", "abc", " 1", "1 ", "1.5x", "--1"}) {
      SCOPED_TRACE(text);
      EXPECT_THROW(SU::ToDouble(text), Pelion::NumberFormatException);
      EXPECT_THROW(SU::ToFloat(text), Pelion::NumberFormatException);
   }
}

TEST(StringUtil, HexRoundTripsAndNamesItsErrors) {
   const std::vector<unsigned char> bytes = {0x00, 0x0f, 0xa5, 0xff};
   EXPECT_EQ(SU::HexEncode(bytes), "000fa5ff");
   EXPECT_EQ(SU::HexEncode({}), "");

   std::vector<unsigned char> out;
   SU::HexDecode("000FA5ff", out);
   EXPECT_EQ(out, bytes);
   SU::HexDecode("ab cd", out);
   EXPECT_EQ(out, (std::vector<unsigned char>{0xab, 0xcd}));
   // White space may even split the two digits of one byte. The single byte left in `out` also
   // shows that each call replaces the earlier content.
   SU::HexDecode("a \n b", out);
   EXPECT_EQ(out, std::vector<unsigned char>{0xab});

   struct Bad {
      const char* text;
      const char* message;
      // Number of bytes left in `out` after the error. "abag" gives 1, because ab is decoded
      // before the g fails; "0x12" gives 0, because the x is already the second digit of the first
      // pair.
      size_t decoded;
   };
   const Bad bads[] = {
       {"abc", "Odd number of hex digits", 1},
       {"abag", "Invalid hex digit", 1},
       {"0x12", "Invalid hex digit", 0},
   };
   for (const Bad& b : bads) {
      SCOPED_TRACE(b.text);
      try {
         SU::HexDecode(b.text, out);
         ADD_FAILURE() << "no exception";
      } catch (const Pelion::NumberFormatException& e) {
         EXPECT_STREQ(e.what(), b.message);
         EXPECT_EQ(out.size(), b.decoded);
      }
   }
}

TEST(StringUtil, TokenizeSkipsEmptyPieces) {
   // The old entry must be gone afterwards, since Tokenize replaces the content of the vector.
   std::vector<std::string> out = {"stale"};
   EXPECT_EQ(SU::Tokenize("::a::b:", out, ":"), 2u);
   EXPECT_EQ(out, (std::vector<std::string>{"a", "b"}));
   EXPECT_EQ(SU::Tokenize(" one\ttwo\r\n three\f", out), 3u);
   EXPECT_EQ(out, (std::vector<std::string>{"one", "two", "three"}));
   // Each character of the last argument is a separator by itself, so this text has no pieces at
   // all.
   EXPECT_EQ(SU::Tokenize(",;,", out, ",;"), 0u);
   EXPECT_TRUE(out.empty());
   EXPECT_EQ(SU::Tokenize("whole", out, ","), 1u);
   EXPECT_EQ(out, std::vector<std::string>{"whole"});
}

TEST(StringUtil, GlobToRegex) {
   struct Case {
      const char* glob;
      const char* regex;
      std::vector<const char*> matches;
      std::vector<const char*> misses;
   };
   // A comma turns into | inside braces and stays a comma elsewhere. A backslash makes the next
   // character literal, and a plain letter such as a needs no escape in the result. A slash is
   // dropped, so "dir/file" matches "dirfile". Square brackets pass through as a character class,
   // and a closing brace without an opening one stays as it is.
   const Case cases[] = {
       {"*.log", "^.*\\.log$", {"a.log", ".log"}, {"alog", "a.log.1"}},
       {"kel-?.log", "^kel-.\\.log$", {"kel-1.log"}, {"kel-12.log"}},
       {"{a,b}.txt", "^(a|b)\\.txt$", {"a.txt", "b.txt"}, {"c.txt", "a,b.txt"}},
       {"a,b", "^a,b$", {"a,b"}, {"a"}},
       {"\\*", "^\\*$", {"*"}, {"x"}},
       {"\\\\", "^\\\\$", {"\\"}, {"x"}},
       {"\\a", "^a$", {"a"}, {}},
       {"dir/file", "^dirfile$", {"dirfile"}, {"dir/file"}},
       {"[ab]x", "^[ab]x$", {"ax"}, {"cx"}},
       {"\\[x\\]", "^\\[x\\]$", {"[x]"}, {"x"}},
       {"a+(b)@%^$|", "^a\\+\\(b\\)\\@\\%\\^\\$\\|$", {"a+(b)@%^$|"}, {"aa(b)@%^$|"}},
       {"x}", "^x}$", {"x}"}, {}},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.glob);
      const std::string regex = SU::GlobToRegex(c.glob);
      EXPECT_EQ(regex, c.regex);
      // The directory listing matches names with Boost.Regex.
      const boost::regex compiled(regex);
      for (const char* name : c.matches) {
         EXPECT_TRUE(boost::regex_match(name, compiled)) << name;
      }
      for (const char* name : c.misses) {
         EXPECT_FALSE(boost::regex_match(name, compiled)) << name;
      }
   }
}

TEST(StringUtil, CaseInsensitiveComparison) {
   EXPECT_EQ(SU::CaseInsensitiveCompare(std::string("HeLLo"), std::string("hello")), 0);
   EXPECT_LT(SU::CaseInsensitiveCompare(std::string("abc"), std::string("ABCD")), 0);
   EXPECT_GT(SU::CaseInsensitiveCompare(std::string("abd"), std::string("ABC")), 0);
   // Bytes above 127 compare unchanged and unsigned.
   EXPECT_GT(SU::CaseInsensitiveCompare(std::string("\xe9"), std::string("z")), 0);
   EXPECT_EQ(SU::CaseInsensitiveCompare("HeLLo", std::string("hello")), 0);
   // The overload for C strings has exact results here: -1 when the C string ends first, and the
   // leftover character 'c' when the other string does.
   EXPECT_EQ(SU::CaseInsensitiveCompare("ab", std::string("abc")), -1);
   EXPECT_EQ(SU::CaseInsensitiveCompare("abc", std::string("AB")), 'c');
   EXPECT_EQ(SU::ToLowerAscii("MiXeD \xC9"), "mixed \xC9");
   EXPECT_TRUE(SU::StartsWithCaseInsensitive("Content-Type: x", "content-type"));
   // A text shorter than the prefix does not match, even though it agrees as far as it goes.
   EXPECT_FALSE(SU::StartsWithCaseInsensitive("Con", "content"));
}

TEST(StringUtil, PrefixesAndSuffixes) {
   const std::string s = "kel.log";
   EXPECT_TRUE(SU::StartsWith(s, "kel"));
   EXPECT_TRUE(SU::StartsWith(s, std::string()));
   EXPECT_FALSE(SU::StartsWith(s, std::string("kel.log.1")));
   EXPECT_FALSE(SU::StartsWith(s, "Kel"));
   EXPECT_TRUE(SU::EndsWith(s, ".log"));
   EXPECT_TRUE(SU::EndsWith(s, std::string("")));
   // The suffix is longer than the text, so the answer must be no without looking before the start
   // of the text.
   EXPECT_FALSE(SU::EndsWith(s, std::string("x.kel.log")));
   EXPECT_TRUE(SU::EndsWith("a.gz", ".gz"));
   EXPECT_FALSE(SU::EndsWith("gz", ".gz"));
}

TEST(StringUtil, TrimAndConcat) {
   EXPECT_EQ(SU::Trim(" \t\n\v\f\rmid dle \r\n"), "mid dle");
   EXPECT_EQ(SU::Trim("   "), "");
   EXPECT_EQ(SU::Trim("none"), "none");
   // The lengths decide how much is taken, not the terminators: one byte of "ab" and two of "cd"
   // give "acd".
   EXPECT_EQ(SU::Concat2("ab", 1, "cd", 2), "acd");
   // With a length of 3 the zero byte inside the last piece is kept. The expected string needs its
   // length of 4 as well, or it would end at that byte.
   EXPECT_EQ(SU::Concat3("a", 1, "", 0, "c\0d", 3), std::string("ac\0d", 4));
   EXPECT_EQ(SU::Concat5("1", 1, "2", 1, "3", 1, "4", 1, "5", 1), "12345");
   EXPECT_EQ(SU::Concat6("1", 1, "2", 1, "3", 1, "4", 1, "5", 1, "6", 1), "123456");
}

} // namespace
