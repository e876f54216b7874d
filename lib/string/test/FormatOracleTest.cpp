// The engine against glibc's snprintf on the formats where the two are meant to agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "lib/string/str.h"

namespace {

// Formats the same arguments with Str_Snprintf and with glibc's snprintf and expects equal lengths
// and equal text. Directives builds the formats as a cross product, CheckWithStars supplies the
// int arguments that "*" needs, and both end in ExpectSameAsLibc. Fixed value tables cover the
// edge cases, and a seeded random run covers floats more widely. Formats where the two are known
// to differ are left out or skipped in the loops.
template <typename... Args> void ExpectSameAsLibc(const std::string& format, Args... args) {
   char ours[1024];
   char theirs[1024];
   int ourLength = Str_Snprintf(ours, sizeof ours, format.c_str(), args...);
   int theirLength = snprintf(theirs, sizeof theirs, format.c_str(), args...);
   // Str_Snprintf reports truncation as -1 while snprintf returns the full length, so the
   // comparison only makes sense when the text fits.
   ASSERT_LT(theirLength, static_cast<int>(sizeof theirs)) << format;
   EXPECT_EQ(ourLength, theirLength) << format;
   EXPECT_STREQ(ours, theirs) << format;
}

// "%" + flags + width + precision + modifier + letter, for every combination.
std::vector<std::string> Directives(const std::vector<std::string>& letters) {
   // Each letter yields 11 * 5 * 7 = 385 formats. The brackets put around them make padding on
   // either side show in a failure message.
   static const char* const kFlags[] = {"", "-", "+", " ", "#", "0", "-+", "+0", " 0", "#0", "-#"};
   static const char* const kWidths[] = {"", "1", "6", "12", "*"};
   static const char* const kPrecisions[] = {"", ".", ".0", ".1", ".3", ".10", ".*"};
   std::vector<std::string> out;
   for (const auto& letter : letters) {
      for (const char* flags : kFlags) {
         for (const char* width : kWidths) {
            for (const char* prec : kPrecisions) {
               out.push_back(std::string("[%") + flags + width + prec + letter + "]");
            }
         }
      }
   }
   return out;
}

// Runs the directive with every width and precision its stars ask for.
template <typename T> void CheckWithStars(const std::string& format, T value) {
   bool precStar = format.find(".*") != std::string::npos;
   // One star belongs to the precision when ".*" occurs, so a width star needs one more: "[%*.*d]"
   // has 2 > 1, "[%.*d]" has 1 > 1 and so no width star.
   bool widthStar = std::count(format.begin(), format.end(), '*') > (precStar ? 1 : 0);
   // A negative width means the "-" flag with width 9, and a negative precision means none was
   // given.
   const int widths[] = {-9, 0, 7};
   const int precisions[] = {-1, 0, 2, 9};
   if (widthStar && precStar) {
      // The width comes before the precision in the argument list, and the value follows both.
      for (int w : widths) {
         for (int p : precisions) {
            ExpectSameAsLibc(format, w, p, value);
         }
      }
   } else if (widthStar) {
      for (int w : widths) {
         ExpectSameAsLibc(format, w, value);
      }
   } else if (precStar) {
      for (int p : precisions) {
         ExpectSameAsLibc(format, p, value);
      }
   } else {
      ExpectSameAsLibc(format, value);
   }
}

TEST(FormatOracle, IntegersMatchLibc) {
   const int ints[] = {0, 1, -1, 7, 42, -42, 1234567, INT_MAX, INT_MIN};
   // The h and hh forms narrow the int first: 1234567 prints as -10617 with hd and as -121 with
   // hhd.
   for (const auto& f : Directives({"d", "i", "u", "o", "x", "X", "hd", "hhd", "hu", "hhx"})) {
      for (int v : ints) {
         CheckWithStars(f, v);
      }
   }
   const long long wide[] = {0, -1, LLONG_MAX, LLONG_MIN, 1LL << 40, -(1LL << 33)};
   for (const auto& f : Directives(
            {"lld", "lli", "llu", "llo", "llx", "llX", "ld", "lu", "jd", "jx", "qd", "Lx"})) {
      // Every value is passed as a long long, also for ld, lu and the j forms, so this relies on
      // those types being 64 bits wide.
      for (long long v : wide) {
         CheckWithStars(f, v);
      }
   }
   const ssize_t sizes[] = {0, -1, 123, SSIZE_MAX};
   // Not zd: the engine takes the size unsigned there (checked in FormatTest).
   for (const auto& f : Directives({"zu", "zx", "td", "tu"})) {
      for (ssize_t v : sizes) {
         CheckWithStars(f, v);
      }
   }
}

TEST(FormatOracle, CharactersAndStringsMatchLibc) {
   for (const auto& f : Directives({"c"})) {
      // 0x141 checks that the int is cut to one byte, 0x41, which prints as "A".
      for (int v : {int{'a'}, int{'Z'}, int{' '}, 0x141}) {
         CheckWithStars(f, v);
      }
   }
   for (const auto& f : Directives({"s"})) {
      for (const char* v : {"", "a", "hello", "hello, world and more"}) {
         CheckWithStars(f, v);
      }
   }
   // The wide text stays ASCII because glibc converts by the current locale while the engine
   // writes UTF-8.
   for (const auto& f : Directives({"ls"})) {
      for (const wchar_t* v : {L"", L"wide", L"wide string here"}) {
         CheckWithStars(f, v);
      }
   }
   ExpectSameAsLibc("%%|text only");
}

TEST(FormatOracle, FloatsMatchLibc) {
   // 0.5, 1.5 and 2.5 are exact ties at precision 0 and round to the even 0, 2 and 2. DBL_MAX in f
   // style has 309 integer digits, so with ".10" it needs 319, still within kMaxFloatDigits.
   const double values[] = {0.0,     -0.0,    0.5,      1.5,      2.5,       -2.5,    0.125,
                            0.375,   1.0 / 3, -2.0 / 3, 1e-5,     9.9999995, 123.456, 999999.5,
                            1e15,    1e22,    1e23,     -1e100,   1e300,     5e-324,  DBL_MIN,
                            DBL_MAX, 0.1,     100.0,    INFINITY, -INFINITY, NAN};
   for (const auto& f : Directives({"e", "E", "f", "F", "g", "G"})) {
      bool altG = f.find('#') != std::string::npos &&
                  (f.find('g') != std::string::npos || f.find('G') != std::string::npos);
      for (double v : values) {
         // glibc drops the zeros "#" keeps when rounding carries into a new exponent.
         if (altG && v == 999999.5) {
            continue;
         }
         CheckWithStars(f, v);
      }
   }
}

TEST(FormatOracle, RandomFloatsMatchLibc) {
   // The fixed seed makes a failing value come back on the next run.
   std::mt19937_64 random(20240601);
   std::uniform_int_distribution<int> precision(0, 60);
   std::uniform_int_distribution<int> exponent(-320, 308);
   std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
   const char* const flags[] = {"", "", "", "#", "+", ""};
   const char* const letters[] = {"e", "f", "g", "g", "E", "G"};
   for (int i = 0; i < 20000; i++) {
      // Small exponents reach subnormal values and large ones can overflow to infinity, so both
      // are compared too.
      double v = mantissa(random) * std::pow(10.0, exponent(random));
      // The remainder keeps its sign in C++, so the power of ten runs from -7 to 7.
      if (i % 4 == 0) {
         // Values near 1 exercise the f style's fraction digits.
         v = mantissa(random) * std::pow(10.0, exponent(random) % 8);
      }
      // Flag and letter share one index, which gives six fixed pairs: e, f, g, #g, +E and G.
      const char* letter = letters[i % 6];
      const char* flag = flags[i % 6];
      int p = precision(random);
      // Below 1e30 a value has at most 30 integer digits, so with precision 60 it needs 90. Near
      // 1e300 it would pass the engine's digit limit, where glibc still prints.
      if (*letter == 'f' && std::fabs(v) >= 1e30) {
         continue;
      }
      ExpectSameAsLibc(std::string("%") + flag + "." + std::to_string(p) + letter, v);
   }
}

TEST(FormatOracle, PositionalArgumentsMatchLibc) {
   ExpectSameAsLibc("%2$s %1$s", "a", "b");
   // Argument 1 is the width, 2 the precision and 3 the value; the first two are then printed as
   // ints, giving "      3.14|10|2".
   ExpectSameAsLibc("%3$*1$.*2$f|%1$d|%2$d", 10, 2, 3.14159);
   ExpectSameAsLibc("%1$lld %2$c %3$g %4$s %1$llx", -5LL, 'q', 2.5, "str");
   ExpectSameAsLibc("%1$d %2$d %3$d %4$d %5$d %6$d %7$d %8$d %9$d %10$d %11$s", 1, 2, 3, 4, 5, 6, 7,
                    8, 9, 10, "eleven");
   ExpectSameAsLibc("%9$s %8$s %7$s %6$s %5$s %4$s %3$s %2$s %1$s", "1", "2", "3", "4", "5", "6",
                    "7", "8", "9");
}

} // namespace
