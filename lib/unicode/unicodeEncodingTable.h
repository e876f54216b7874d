// The table of known character sets behind encoding identifiers and name lookups.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/unicode/unicode.h"

constexpr int UNICODE_MAX_NAMES = 22;
constexpr int32_t UNICODE_NO_CODE_PAGE = -1;
constexpr StringEncoding UNICODE_LAST_ENCODING = 323;

// One character set. Names come registered name and aliases first, then converter names;
// unused slots are null. Lookups give the identifier only for supported rows.
struct UnicodeEncodingRow {
   int32_t winCodePage; // UNICODE_NO_CODE_PAGE when Windows has none
   StringEncoding encoding;
   bool supported;
   int32_t preferredName; // index into names
   const char* names[UNICODE_MAX_NAMES];
};

// Rows in search order: identifiers ascending, identifier 13 twice.
extern const UnicodeEncodingRow unicodeEncodingRows[];
extern const size_t unicodeEncodingRowCount;
