// UTF-32 to UTF-8 encoder of the printf engine.
#pragma once

#include <cstdint>

enum ConversionResult {
   conversionOK = 0,
   targetExhausted = 2,
   sourceIllegal = 3,
};

// Encodes code points from *sourceStart up to sourceEnd into *targetStart up to targetEnd.
// Surrogates end with sourceIllegal unless lenient; code points above 0x10FFFF are written
// as U+FFFD and make the result sourceIllegal; a code point that does not fit ends with
// targetExhausted unwritten. Both positions are left after the last converted code point.
ConversionResult ConvertUtf32ToUtf8(const uint32_t** sourceStart, const uint32_t* sourceEnd,
                                    uint8_t** targetStart, uint8_t* targetEnd, bool lenient);
