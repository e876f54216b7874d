// Floating-point conversions of the printf engine: exact decimal digits, then layout.
#include "lib/string/bsdFormatFloat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "lib/string/bsdFormatGroup.h"

namespace bsdfmt {

namespace {

// value = 0.digits * 10^decpt; no trailing zeros; zero is "0" with decpt 1.
struct Digits {
   char digits[kMaxFloatDigits + 1];
   // At least 1 once TrimZeros has run.
   int length;
   int decpt;
};

// Drops the zeros at the end without touching decpt: 1200 is held as 12 with decpt 4. If nothing
// but zeros was there, decpt is reset, whatever it had been counted down to.
void TrimZeros(Digits& d) {
   while (d.length > 0 && d.digits[d.length - 1] == '0') {
      d.length--;
   }
   if (d.length == 0) {
      d.digits[0] = '0';
      d.length = 1;
      d.decpt = 1;
   }
}

// count significant digits of a finite v >= 0, correctly rounded (1 <= count <= max).
bool SignificantDigits(double v, int count, Digits& d) {
   char tmp[kMaxFloatDigits + 16];
   // One digit stands before the point, hence count - 1 after it.
   auto r = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::scientific, count - 1);
   if (r.ec != std::errc()) {
      return false;
   }
   const char* p = tmp;
   d.length = 0;
   d.digits[d.length++] = *p++;
   if (*p == '.') {
      for (p++; *p != 'e'; p++) {
         d.digits[d.length++] = *p;
      }
   }
   p++;
   bool negative = *p++ == '-';
   int exponent = 0;
   for (; p < r.ptr; p++) {
      exponent = exponent * 10 + (*p - '0');
   }
   // The digits are held as 0.digits, so the exponent is one higher than in scientific form:
   // 1.5e+03 becomes 15 with decpt 4.
   d.decpt = (negative ? -exponent : exponent) + 1;
   TrimZeros(d);
   return true;
}

// Digits of a finite v >= 0 rounded to fraction digits after the point.
bool FixedDigits(double v, int fraction, Digits& d) {
   constexpr int kMaxIntegerDigits = 309;
   // Tested before converting, as tmp has room for no more fraction digits.
   if (fraction > kMaxFloatDigits) {
      return false;
   }
   char tmp[kMaxIntegerDigits + kMaxFloatDigits + 16];
   auto r = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::fixed, fraction);
   if (r.ec != std::errc()) {
      return false;
   }
   const char* dot = std::find(tmp, r.ptr, '.');
   int integerLength = static_cast<int>(dot - tmp);
   bool integerZero = integerLength == 1 && tmp[0] == '0';
   int integerDigits = integerZero ? 0 : integerLength;
   // Digits before and after the point share one array: with the limit of 348, 1e300 with 50
   // fraction digits needs 351 and fails.
   if (integerDigits + fraction > kMaxFloatDigits) {
      return false;
   }
   memcpy(d.digits, tmp, integerDigits);
   d.length = integerDigits;
   d.decpt = integerDigits;
   // Without a point, find gives r.ptr and the loop does nothing. For 0.0012 two zeros are
   // skipped, leaving 12 with decpt -2.
   for (const char* p = dot + 1; p < r.ptr; p++) {
      if (d.length == 0 && *p == '0') {
         d.decpt--; // leading zeros of a value below 1
      } else {
         d.digits[d.length++] = *p;
      }
   }
   TrimZeros(d);
   return true;
}

// Counts of zero or less write nothing, so callers can pass differences unchecked.
char* Zeros(char* p, int n) {
   if (n > 0) {
      memset(p, '0', n);
      p += n;
   }
   return p;
}

// The f style with prec digits after the point.
size_t LayoutFixed(const Digits& d, int prec, bool alt, bool group, const Locale& loc, char* out) {
   char* p = out;
   if (d.decpt <= 0) {
      *p++ = '0';
   } else {
      // The trimmed zeros of the integer part have to be put back: 12 with decpt 4 gives 1200.
      int fromDigits = std::min(d.decpt, d.length);
      if (group) {
         char plain[kMaxFloatDigits];
         // Room for a separator after each digit.
         char grouped[2 * kMaxFloatDigits];
         memcpy(plain, d.digits, fromDigits);
         Zeros(plain + fromDigits, d.decpt - fromDigits);
         char* end = grouped + sizeof grouped;
         char* start = GroupDigits(plain, d.decpt, end, loc);
         memcpy(p, start, end - start);
         p += end - start;
      } else {
         memcpy(p, d.digits, fromDigits);
         p = Zeros(p + fromDigits, d.decpt - fromDigits);
      }
   }
   if (prec > 0 || alt) {
      *p++ = loc.decimalPoint;
   }
   // Zeros between the point and the first digit: 12 with decpt -2 and precision 4 gives leading
   // 2, then take 2, for 0.0012.
   int leading = std::min(prec, std::max(0, -d.decpt));
   p = Zeros(p, leading);
   int from = std::max(d.decpt, 0);
   int take = std::min(std::max(d.length - from, 0), prec - leading);
   if (take > 0) {
      memcpy(p, d.digits + from, take);
      p += take;
   }
   p = Zeros(p, prec - leading - std::max(take, 0));
   return p - out;
}

// The e style with prec digits after the point.
size_t LayoutExponent(const Digits& d, int prec, bool alt, bool upper, const Locale& loc,
                      char* out) {
   char* p = out;
   *p++ = d.digits[0];
   if (prec > 0 || alt) {
      *p++ = loc.decimalPoint;
   }
   int take = std::min(d.length - 1, prec);
   memcpy(p, d.digits + 1, take);
   p = Zeros(p + take, prec - take);
   *p++ = upper ? 'E' : 'e';
   int exponent = d.decpt - 1;
   *p++ = exponent < 0 ? '-' : '+';
   exponent = std::abs(exponent);
   char tmp[8];
   char* e = tmp + sizeof tmp;
   do {
      *--e = static_cast<char>('0' + exponent % 10);
      exponent /= 10;
   } while (exponent != 0);
   // The exponent has at least two digits, so 3 prints as 03.
   if (tmp + sizeof tmp - e < 2) {
      *--e = '0';
   }
   memcpy(p, e, tmp + sizeof tmp - e);
   return p + (tmp + sizeof tmp - e) - out;
}

} // namespace

bool FormatFloat(double v, const Spec& s, const Locale& loc, char* out, FloatText* text) {
   bool upper = s.conv == 'E' || s.conv == 'F' || s.conv == 'G';
   // signbit also sees the minus of -0.0, which a comparison with 0 would miss.
   text->negative = std::signbit(v);
   text->special = !std::isfinite(v);
   if (text->special) {
      memcpy(out, std::isnan(v) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf"), 3);
      text->length = 3;
      return true;
   }
   v = std::fabs(v);
   int prec = s.prec < 0 ? 6 : s.prec;
   bool alt = (s.flags & kFlagAlt) != 0;
   bool group = (s.flags & kFlagGroup) != 0 && LocaleGroups(loc);
   Digits d;
   switch (s.conv) {
   case 'e':
   case 'E':
      // The limit is tested first, so that prec + 1 cannot overflow.
      if (prec >= kMaxFloatDigits || !SignificantDigits(v, prec + 1, d)) {
         return false;
      }
      text->length = LayoutExponent(d, prec, alt, upper, loc, out);
      return true;
   case 'f':
   case 'F':
      if (!FixedDigits(v, prec, d)) {
         return false;
      }
      text->length = LayoutFixed(d, prec, alt, group, loc, out);
      return true;
   default: { // g, G
      int significant = prec == 0 ? 1 : prec;
      if (significant > kMaxFloatDigits || !SignificantDigits(v, significant, d)) {
         return false;
      }
      // Taken from the rounded digits: with 6 significant digits 999999.9 becomes 1000000, so its
      // exponent is 6 and the e style is used.
      int exponent = d.decpt - 1;
      if (exponent < -4 || exponent >= significant) {
         // The alternate form keeps trailing zeros; otherwise just the digits left by TrimZeros
         // are shown.
         int digits = alt ? significant - 1 : d.length - 1;
         text->length = LayoutExponent(d, digits, alt, upper, loc, out);
      } else {
         // 1.5 with 6 significant digits has exponent 0: it gets 5 decimals in the alternate form
         // and 1 otherwise.
         int digits = alt ? significant - 1 - exponent : std::max(d.length - d.decpt, 0);
         text->length = LayoutFixed(d, digits, alt, group, loc, out);
      }
      return true;
   }
   }
}

} // namespace bsdfmt
