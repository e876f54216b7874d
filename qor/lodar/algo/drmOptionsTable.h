// The process-wide constant tables of the options.
#pragma once

#include "qor/lodar/algo/drmOptions.h"

namespace Lodar {

struct IntOptionInfo {
   const char* name;
   int32_t defaultValue;
   // Both bounds are inclusive: SetIntOption refuses only numbers below minimum or above maximum.
   int32_t minimum;
   int32_t maximum;
};
struct BoolOptionInfo {
   const char* name;
   bool defaultValue;
};
struct EnumOptionInfo {
   const char* name;
   const char* values[4];
   // SetEnumOption compares only the first numValues texts, so this must not exceed the four
   // slots.
   int32_t numValues;
   int32_t defaultValue;
};

extern const IntOptionInfo kIntOptions[kDrmNumIntOptions];
extern const BoolOptionInfo kBoolOptions[kDrmNumBoolOptions];
extern const EnumOptionInfo kEnumOptions[kDrmNumEnumOptions];

} // namespace Lodar
