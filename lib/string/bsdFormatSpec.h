// One printf directive of the engine: flags, width, precision, length modifier, letter.
#pragma once

#include <climits>

#include "lib/string/bsdFormatArgs.h"

namespace bsdfmt {

enum Flag : unsigned {
   kFlagAlt = 1,    // #
   kFlagLeft = 2,   // -
   kFlagPlus = 4,   // +
   kFlagSpace = 8,  // space
   kFlagZero = 16,  // 0
   kFlagGroup = 32, // '
};

struct Spec {
   unsigned flags = 0;
   int width = 0;
   int prec = -1; // -1: none
   Size size = kSizeDefault;
   bool longDouble = false; // L or q
   char conv = '\0';        // '\0': the format ended inside the directive
};

// The locale values one call formats with.
struct Locale {
   const char* grouping;
   char thousandsSep;
   char decimalPoint;
};

namespace detail {

inline bool IsDigit(char c) {
   return c >= '0' && c <= '9';
}

// Reads decimal digits into *n; false when the number passes INT_MAX.
inline bool ReadNumber(const char*& p, int* n) {
   int v = 0;
   while (IsDigit(*p)) {
      int d = *p++ - '0';
      if (v > (INT_MAX - d) / 10) {
         return false;
      }
      v = v * 10 + d;
   }
   *n = v;
   return true;
}

// After "*": the argument number of an "*m$" form, else 0 (nothing consumed).
inline int StarPosition(const char*& p) {
   const char* q = p;
   int n;
   if (!IsDigit(*q) || !ReadNumber(q, &n) || *q != '$' || n == 0) {
      return 0;
   }
   p = q + 1;
   return n;
}

} // namespace detail

// Parses the directive after its "%". Args supplies what the directive reads on the way:
// int Star(int position) for "*" (position 0: the next argument) and
// void Position(int n) for an "n$" argument number. Returns the position after the
// conversion letter (at the NUL when the format ends first), or null when a number passes
// INT_MAX.
template <class Args> const char* ParseSpec(const char* p, Spec& s, Args& args) {
   for (;;) {
      char c = *p++;
      switch (c) {
      case ' ':
         s.flags |= kFlagSpace;
         continue;
      case '#':
         s.flags |= kFlagAlt;
         continue;
      case '+':
         s.flags |= kFlagPlus;
         continue;
      case '-':
         s.flags |= kFlagLeft;
         continue;
      case '0':
         s.flags |= kFlagZero;
         continue;
      case '\'':
         s.flags |= kFlagGroup;
         continue;
      case '*': {
         int w = args.Star(detail::StarPosition(p));
         if (w == INT_MIN) {
            return nullptr;
         }
         if (w < 0) {
            s.flags |= kFlagLeft;
            w = -w;
         }
         s.width = w;
         continue;
      }
      case '.':
         if (*p == '*') {
            p++;
            int v = args.Star(detail::StarPosition(p));
            s.prec = v < 0 ? -1 : v;
         } else if (!detail::ReadNumber(p, &s.prec)) {
            return nullptr;
         }
         continue;
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': {
         int n;
         p--;
         if (!detail::ReadNumber(p, &n)) {
            return nullptr;
         }
         if (*p == '$') {
            p++;
            args.Position(n);
         } else {
            s.width = n;
         }
         continue;
      }
      case 'h':
         if (*p == 'h') {
            p++;
            s.size = kSizeChar;
         } else {
            s.size = kSizeShort;
         }
         continue;
      case 'l':
         if (*p == 'l') {
            p++;
            s.size = kSizeLLong;
         } else {
            s.size = kSizeLong;
         }
         continue;
      case 'q':
      case 'L':
         s.size = kSizeLLong;
         s.longDouble = true;
         continue;
      case 'j':
         s.size = kSizeLLong;
         continue;
      case 't':
         s.size = kSizePtrdiff;
         continue;
      case 'z':
      case 'Z':
         s.size = kSizeSize;
         continue;
      case 'I':
         if (p[0] == '3' && p[1] == '2') {
            p += 2;
            s.size = kSizeDefault;
         } else if (p[0] == '6' && p[1] == '4') {
            p += 2;
            s.size = kSizeLLong;
         } else {
            s.size = kSizeSize;
         }
         continue;
      default:
         s.conv = c;
         return c == '\0' ? p - 1 : p;
      }
   }
}

} // namespace bsdfmt
