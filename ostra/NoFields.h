// The field functions of a type without fields of its own.
#pragma once

#include "ostra/TypeRecords.h"

namespace Ostra {

struct NoFields {
   static void Get(Any*, int32_t, void*) {}
   static const void* GetPointer(const Any*, int32_t) { return nullptr; }
   static void Set(Any*, int32_t, const void*) {}
   static void Swap(Any*, int32_t, void*) {}
   static bool IsSet(const Any*, int32_t) { return true; }
   static void Reset(Any*, int32_t) {}
};

} // namespace Ostra
