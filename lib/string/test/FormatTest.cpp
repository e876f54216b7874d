// The engine's own rules, where it differs from glibc on purpose or glibc is no oracle.
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/string/bsdFormat.h"
#include "lib/string/str.h"

// Several formats here are ones a compiler rightly questions (unknown letters, a lone "%").
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"

namespace {

// Checks the engine against literal expected text. Format goes through the allocating
// Str_Vasprintf and returns the whole output, FormatResult returns only the result code of a
// bounded call, and WithLocale calls the engine core with its own separators, so it needs no
// installed locale. Tests that change the process locale save the old one and put it back. A
// failed Format yields "<failed>", which a test can compare against.
std::string Format(const char* format, ...) {
   va_list ap;
   va_start(ap, format);
   size_t length = 0;
   char* s = Str_Vasprintf(&length, format, ap);
   va_end(ap);
   EXPECT_NE(s, nullptr) << format;
   // Building from the stored length, not from the NUL, also checks that Str_Vasprintf reports the
   // length correctly.
   std::string out = s != nullptr ? std::string(s, length) : "<failed>";
   free(s);
   return out;
}

int FormatResult(const char* format, ...) {
   char buf[64];
   va_list ap;
   va_start(ap, format);
   int n = Str_Vsnprintf(buf, sizeof buf, format, ap);
   va_end(ap);
   return n;
}

std::string WithLocale(const char* grouping, char sep, const char* point, const char* format, ...) {
   char buf[128];
   char* out = buf;
   va_list ap;
   va_start(ap, format);
   int n = bsd_vsnprintf_core(&out, grouping, sep, point, sizeof buf, format, ap);
   va_end(ap);
   EXPECT_GE(n, 0) << format;
   return buf;
}

TEST(Format, SizeModifiersReadNativeWidths) {
   // The size is unsigned even for d and i, where the system library would print "-1".
   EXPECT_EQ(Format("%zd %zu", static_cast<ssize_t>(-1), SIZE_MAX),
             "18446744073709551615 18446744073709551615");
   EXPECT_EQ(Format("%Id %Zi %Zx %td", static_cast<ssize_t>(-2), static_cast<ssize_t>(-3),
                    static_cast<size_t>(255), static_cast<ptrdiff_t>(-3)),
             "18446744073709551614 18446744073709551613 ff -3");
   // The sign flags still apply although the value is taken as unsigned.
   EXPECT_EQ(Format("[%+zd][% zd][%5zd]", static_cast<ssize_t>(5), static_cast<ssize_t>(5),
                    static_cast<ssize_t>(12)),
             "[+5][ 5][   12]");
   // ParseSpec consumes the digits of I64 and I32 as part of the modifier, so they do not become a
   // width.
   EXPECT_EQ(Format("%I64d %I64x %I32d", INT64_MIN, UINT64_MAX, -7),
             "-9223372036854775808 ffffffffffffffff -7");
   // D, U and O take long arguments; 8 in octal is 10.
   EXPECT_EQ(Format("%ld %D %U %O", LONG_MIN, 5L, 6UL, 8UL), "-9223372036854775808 5 6 10");
   // Only the low bytes count: 0x1ff becomes 0xff, which is -1 as a signed char, and 0x12345
   // becomes 0x2345, which is 9029.
   EXPECT_EQ(Format("%hhd %hu %hhx", 0x1ff, 0x12345, 0x1ab), "-1 9029 ab");
}

TEST(Format, PointersAreBareUpperHexOfAtLeastEightDigits) {
   EXPECT_EQ(Format("%p", reinterpret_cast<void*>(0x1234abcd)), "1234ABCD");
   EXPECT_EQ(Format("%p", reinterpret_cast<void*>(0xab)), "000000AB");
   EXPECT_EQ(Format("%p", nullptr), "00000000");
   // Eight digits are a minimum, so these 13 are printed in full.
   EXPECT_EQ(Format("%p", reinterpret_cast<void*>(0x7fffdeadbeef0)), "7FFFDEADBEEF0");
   // The zeros fill up to eight digits first, then the width of 10 adds two spaces.
   EXPECT_EQ(Format("[%-10p]", reinterpret_cast<void*>(0x1)), "[00000001  ]");
}

TEST(Format, UnknownLettersPrintThemselvesAndTakeNoArgument) {
   // The 5 must reach %d, which shows that %a took nothing from the argument list.
   EXPECT_EQ(Format("%a %d", 5), "a 5");
   EXPECT_EQ(Format("%m|%A|%d", 6), "m|A|6");
   // The width still applies to a letter that prints itself.
   EXPECT_EQ(Format("[%3k]"), "[  k]");
   EXPECT_EQ(Format("end%"), "end");
   // The parser reads the flags "-" and "0" and the width 8, then meets the NUL. A directive
   // without a letter prints nothing, not even padding.
   EXPECT_EQ(Format("end%-08"), "end");
}

TEST(Format, PositionalArguments) {
   EXPECT_EQ(Format("%2$s %1$s", "a", "b"), "b a");
   // Unnumbered after numbered continues after the numbered one.
   EXPECT_EQ(Format("%2$d %d", 1, 2, 3), "2 3");
   // The last %d follows argument 3 and so reads argument 4; argument 2 is never printed.
   EXPECT_EQ(Format("%d %3$d %d", 1, 2, 3, 4), "1 3 4");
   // A numbered star does not move the unnumbered sequence: both widths come from argument 3,
   // while the values are still arguments 1 and 2.
   EXPECT_EQ(Format("[%*3$d][%-*3$s]", 7, "x", 4), "[   7][x   ]");
   EXPECT_EQ(Format("%3$.*2$f %1$c", 'z', 3, 2.0), "2.000 z");
   // A va_list can only be walked in order and with the right types, so the engine has to know the
   // type of each argument before it can fetch a later one. Mixed types make a wrong step visible.
   EXPECT_EQ(Format("%1$Lf %2$lc %3$zd %4$s", 1.5L, static_cast<wint_t>('w'),
                    static_cast<ssize_t>(-9), "s"),
             "1.500000 w 18446744073709551607 s");
   // Past the seven arguments kept on the stack.
   EXPECT_EQ(Format("%12$d%11$d%10$d%9$d%8$d%7$d%6$d%5$d%4$d%3$d%2$d%1$d", 1, 2, 3, 4, 5, 6, 7, 8,
                    9, 10, 11, 12),
             "121110987654321");
   EXPECT_EQ(Format("%1$s%1$s%1$s", "ab"), "ababab");
}

TEST(Format, GroupingUsesTheLocaleValues) {
   struct Case {
      const char* grouping;
      const char* format;
      long long value;
      const char* want;
   };
   // Group sizes run from the right and the last one repeats: "\3\2" splits 123456789 into 789,
   // 56, 34 and 12. "\177" is CHAR_MAX where char is signed and ends grouping, so the rest stays
   // whole. Hex digits are never grouped. Separators count towards the width, so nine characters
   // in a width of 12 get three spaces.
   const Case cases[] = {
       {"\3", "%'d", 1234567, "1,234,567"},
       {"\3", "%'d", -1234567, "-1,234,567"},
       {"\3", "%'d", 123, "123"},
       {"\3", "%'u", 1000, "1,000"},
       {"\3", "%'lld", LLONG_MIN, "-9,223,372,036,854,775,808"},
       {"\3\2", "%'d", 123456789, "12,34,56,789"},
       {"\3\177", "%'d", 123456789, "123456,789"},
       {"", "%'d", 1234567, "1234567"},
       {"\3", "%'x", 0x123456, "123456"},
       {"\3", "%d", 1234567, "1234567"},
       {"\3", "%'12d", 1234567, "   1,234,567"},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(c.format);
      EXPECT_EQ(WithLocale(c.grouping, ',', ".", c.format, c.value), c.want);
   }
   // Only integer digits are grouped, and the locale's decimal point is used in the e style too.
   EXPECT_EQ(WithLocale("\3", '.', ",", "%'.2f|%'g|%e", 1234567.891, 123456.0, 1.5),
             "1.234.567,89|123.456|1,500000e+00");
   // The 21 digits take six separators.
   EXPECT_EQ(WithLocale("\3", ',', ".", "%'.0f", 1e20), "100,000,000,000,000,000,000");
   // No separator byte: no grouping.
   EXPECT_EQ(WithLocale("\3", '\0', ".", "%'d", 1234567), "1234567");
}

TEST(Format, GroupingFollowsTheCurrentLocale) {
   // setlocale may reuse the string it returns, so the old name is copied before the next call.
   char* old = strdup(setlocale(LC_NUMERIC, nullptr));
   if (setlocale(LC_NUMERIC, "en_US.UTF-8") == nullptr) {
      // A failed setlocale leaves the locale as it was, so only the copy has to be released before
      // skipping.
      free(old);
      GTEST_SKIP() << "no en_US.UTF-8 locale";
   }
   std::string grouped = Format("%'d", 1234567);
   setlocale(LC_NUMERIC, "C");
   std::string plain = Format("%'d", 1234567);
   setlocale(LC_NUMERIC, old);
   free(old);
   EXPECT_EQ(grouped, "1,234,567");
   EXPECT_EQ(plain, "1234567");
}

TEST(Format, InfinityAndNan) {
   // The case of the letter decides between inf and INF.
   EXPECT_EQ(Format("%f %F %e %E %g %G", INFINITY, INFINITY, -INFINITY, -INFINITY, NAN, NAN),
             "inf INF -inf -INF nan NAN");
   // No precision, no zero padding.
   EXPECT_EQ(Format("[%08.3f][%-6e][%+f]", -INFINITY, INFINITY, NAN), "[    -inf][inf   ][+nan]");
}

TEST(Format, AlternateGKeepsZerosWhenRoundingCarries) {
   // The rounded value is 1000000: the exponent grows, the six significant digits stay.
   EXPECT_EQ(Format("%#g|%#G|%g", 999999.5, 999999.5, 999999.5), "1.00000e+06|1.00000E+06|1e+06");
   // 9.9999 rounds up to 10.0. Three significant digits then leave one place after the point
   // instead of two.
   EXPECT_EQ(Format("%#.3g", 9.9999), "10.0");
}

TEST(Format, FloatDigitLimit) {
   // The e style prints one digit before the point, so a precision of 348 needs 349 digits and 347
   // just reaches the limit.
   EXPECT_EQ(FormatResult("%.348e", 1.0), -1);
   EXPECT_NE(Format("%.347e", 1.0), "<failed>");
   EXPECT_EQ(FormatResult("%.349f", 0.5), -1);
   // The zero before the point does not count as a digit. The size is "0." plus 348 digits.
   EXPECT_EQ(Format("%.348f", 0.5).size(), 350u);
   // 309 integer digits leave room for 39 after the point.
   EXPECT_EQ(FormatResult("%.40f", 1e308), -1);
   // 309 integer digits, the point and 39 fraction digits make 349 characters but only 348 digits.
   EXPECT_EQ(Format("%.39f", 1e308).size(), 349u);
   EXPECT_EQ(FormatResult("%.349g", 1.0), -1);
   EXPECT_EQ(Str_Asprintf(nullptr, "%.400f", 1.0), nullptr);
}

TEST(Format, LongDoubleIsNarrowedToDouble) {
   EXPECT_EQ(Format("%Lf %qe", 2.5L, 1e5L), "2.500000 1.000000e+05");
   // 1e4000 fits the wider long double of x86 but not a double, so narrowing gives infinity.
   EXPECT_EQ(Format("%Lg", 1e4000L), "inf");
}

TEST(Format, StringPrecisionNeverSplitsACharacter) {
   // "a" followed by the two bytes of U+00E9.
   EXPECT_EQ(Format("%.3s", "a\xC3\xA9"), "a\xC3\xA9");
   // Two bytes would end inside the second character, so it is dropped whole. The width then pads
   // from the one byte that was kept, as the next case shows.
   EXPECT_EQ(Format("%.2s", "a\xC3\xA9"), "a");
   EXPECT_EQ(Format("[%5.2s]", "a\xC3\xA9"), "[    a]");
   EXPECT_EQ(Format("%.3s", "\xE2\x82\xAC!"), "\xE2\x82\xAC");
   EXPECT_EQ(Format("%.2s", "\xE2\x82\xAC!"), "");
   EXPECT_EQ(Format("%s|%.3s|%.10s", nullptr, nullptr, nullptr), "(null)|(nu|(null)");
}

TEST(Format, WideStringsConvertToUtf8) {
   EXPECT_EQ(Format("%ls", L"caf\u00e9 \u20ac"), "caf\xC3\xA9 \xE2\x82\xAC");
   EXPECT_EQ(Format("%S|%ls", L"x", nullptr), "x|(null)");
   // Whole characters only: the euro sign needs three bytes.
   EXPECT_EQ(Format("[%.5ls]", L"ab\u20ac"), "[ab\xE2\x82\xAC]");
   EXPECT_EQ(Format("[%.4ls]", L"ab\u20ac"), "[ab]");
   // Conversion stops at the first character that does not fit. The "z" after the euro sign is not
   // taken, although it would fit in the remaining bytes.
   EXPECT_EQ(Format("[%6.4ls]", L"ab\u20acz"), "[    ab]");
   // Lenient: a surrogate is encoded as is, a value past U+10FFFF becomes U+FFFD.
   const wchar_t odd[] = {0xD800, 0x110000, 'z', 0};
   EXPECT_EQ(Format("%ls", odd), "\xED\xA0\x80\xEF\xBF\xBDz");
   // A precision bounds what is read of an unterminated array.
   const wchar_t unterminated[2] = {'o', 'k'};
   // Two characters use up the precision of two bytes, so no third element is read.
   EXPECT_EQ(Format("%.2ls", unterminated), "ok");
}

TEST(Format, WideCharacterFollowsTheLocale) {
   char* old = strdup(setlocale(LC_CTYPE, nullptr));
   setlocale(LC_CTYPE, "C");
   EXPECT_EQ(Format("%lc%C", static_cast<wint_t>('A'), static_cast<wint_t>('B')), "AB");
   // The C locale has no form for the euro sign, and one such character fails the whole call. %ls
   // differs: it writes UTF-8 whatever the locale is.
   EXPECT_EQ(FormatResult("x%lcy", static_cast<wint_t>(0x20AC)), -1);
   // The UTF-8 half runs only where this locale is installed; the old locale is restored either
   // way.
   if (setlocale(LC_CTYPE, "en_US.UTF-8") != nullptr) {
      EXPECT_EQ(Format("%lc", static_cast<wint_t>(0x20AC)), "\xE2\x82\xAC");
   }
   setlocale(LC_CTYPE, old);
   free(old);
}

TEST(Format, CountStoresBytesSoFarAtItsWidth) {
   signed char c = 0;
   short h = 0;
   int i = 0;
   long l = 0;
   long long ll = 0;
   size_t z = 0;
   ptrdiff_t t = 0;
   char buf[4];
   // The buffer holds only "abc", so the call returns -1, yet every count after "def" is 6: %n
   // counts the bytes produced, not the bytes that fit. Each variable has the exact type of its
   // modifier, so a store of the wrong width could damage a neighbour.
   EXPECT_EQ(
       Str_Snprintf(buf, sizeof buf, "abc%hhndef%hn%n%ln%lln%zn%tn", &c, &h, &i, &l, &ll, &z, &t),
       -1);
   EXPECT_EQ(c, 3);
   EXPECT_EQ(h, 6);
   EXPECT_EQ(i, 6);
   EXPECT_EQ(l, 6);
   EXPECT_EQ(ll, 6);
   EXPECT_EQ(z, 6u);
   EXPECT_EQ(t, 6);
}

TEST(Format, EngineCountsWhatDoesNotFit) {
   char buf[8];
   char* out = buf;
   auto engine = [&](size_t size, const char* format, ...) {
      va_list ap;
      va_start(ap, format);
      int n = bsd_vsnprintf(&out, size, format, ap);
      va_end(ap);
      return n;
   };
   // The engine itself returns the full length, 10, where Str_Snprintf would return -1. It stores
   // seven bytes and the NUL.
   EXPECT_EQ(engine(sizeof buf, "%s", "0123456789"), 10);
   EXPECT_STREQ(buf, "0123456");
   // The padding is counted in full, but only what fits is written.
   EXPECT_EQ(engine(sizeof buf, "%1000000000d", 1), 1000000000);
   EXPECT_STREQ(buf, "       ");
   // Lengths past INT_MAX fail.
   EXPECT_EQ(engine(sizeof buf, "%2147483647d%d", 1, 2), -1);
   // The width is one more than INT_MAX, so ReadNumber refuses it before any output is counted.
   EXPECT_EQ(engine(sizeof buf, "%2147483648d", 1), -1);
   // A negative star width is negated, and INT_MIN has no positive int counterpart.
   EXPECT_EQ(engine(sizeof buf, "%*d", INT_MIN, 1), -1);
   memset(buf, 'x', sizeof buf);
   // With size 0 and a buffer that is not null the engine only counts; not even a NUL is written.
   EXPECT_EQ(engine(0, "abc"), 3);
   EXPECT_EQ(buf[0], 'x');
}

TEST(Format, AllocatedOutputGrows) {
   std::string big(5000, 'q');
   // A single long string, many short pieces and long padding must each arrive whole in the
   // allocated buffer.
   EXPECT_EQ(Format("<%s>", big.c_str()), "<" + big + ">");
   EXPECT_EQ(Format("%s%s%s%s%s%s%s%s%s%s", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"),
             "12345678910");
   EXPECT_EQ(Format("%300d", 1), std::string(299, ' ') + "1");
}

} // namespace
