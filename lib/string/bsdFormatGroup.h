// Digit grouping with the locale's thousands separator.
#pragma once

#include <cstddef>

#include "lib/string/bsdFormatSpec.h"

namespace bsdfmt {

// Whether the locale groups at all: a separator and a first group size.
bool LocaleGroups(const Locale& loc);

// Writes digits[0..n) with separators so that the text ends just before outEnd; returns
// its start. Needs room for 2 * n bytes.
char* GroupDigits(const char* digits, size_t n, char* outEnd, const Locale& loc);

} // namespace bsdfmt
