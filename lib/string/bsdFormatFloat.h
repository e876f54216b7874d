// Floating-point conversions of the printf engine (e E f F g G).
#pragma once

#include <cstddef>

#include "lib/string/bsdFormatSpec.h"

namespace bsdfmt {

// The most digits a conversion may need; more make the call fail.
constexpr int kMaxFloatDigits = 348;
// Room FormatFloat needs: the digits, a separator per integer digit, point and exponent.
constexpr size_t kFloatBufSize = 3 * kMaxFloatDigits + 32;

struct FloatText {
   size_t length;
   bool negative; // the sign bit, so -0.0 prints "-0"
   bool special;  // inf or nan: no zero padding
};

// Lays out v for the conversion letter conv with the directive's precision and flags (# and ')
// into out, without sign or padding. False when more than kMaxFloatDigits digits would be
// needed.
bool FormatFloat(double v, const Spec& s, const Locale& loc, char* out, FloatText* text);

} // namespace bsdfmt
