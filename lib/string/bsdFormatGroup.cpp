// Digit grouping with the locale's thousands separator.
#include "lib/string/bsdFormatGroup.h"

namespace bsdfmt {

namespace {

// A group size, or 0 when grouping ends here (CHAR_MAX, or no positive size).
int GroupSize(char g) {
   return g > 0 && g != CHAR_MAX ? g : 0;
}

} // namespace

bool LocaleGroups(const Locale& loc) {
   return loc.thousandsSep != '\0' && GroupSize(loc.grouping[0]) > 0;
}

char* GroupDigits(const char* digits, size_t n, char* outEnd, const Locale& loc) {
   const char* g = loc.grouping;
   int group = GroupSize(*g);
   int inGroup = 0;
   char* p = outEnd;
   for (size_t i = n; i-- > 0;) {
      if (group > 0 && inGroup == group) {
         *--p = loc.thousandsSep;
         inGroup = 0;
         // The last size repeats.
         if (g[1] != '\0') {
            group = GroupSize(*++g);
         }
      }
      *--p = digits[i];
      inGroup++;
   }
   return p;
}

} // namespace bsdfmt
