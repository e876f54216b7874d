// Equality and heap accounting of plain values, shared by boxes and plain arrays.
#pragma once

#include "ostra/StringTypes.h"
#include "pelion/core/DateTime.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Ostra {

// Numbers compare numerically (a NaN equals nothing, +0 equals -0), enumerations by ordinal.
template <typename T> bool AreValuesEqual(const T& a, const T& b) {
   return a == b;
}
// The same instant, whatever the zone.
inline bool AreValuesEqual(const Pelion::System::DateTime& a, const Pelion::System::DateTime& b) {
   return a.ToMicroseconds() == b.ToMicroseconds();
}

// Bytes a value owns beyond its own object.
template <typename T> uint32_t HeapBytes(const T&) {
   return 0;
}
inline uint32_t HeapBytes(const std::string& s) {
   return static_cast<uint32_t>(s.capacity());
}
inline uint32_t HeapBytes(const TypeName& s) {
   return static_cast<uint32_t>(s.GetText().capacity());
}
inline uint32_t HeapBytes(const MethodName& s) {
   return static_cast<uint32_t>(s.GetText().capacity());
}
inline uint32_t HeapBytes(const Uri& s) {
   return static_cast<uint32_t>(s.GetText().capacity());
}
inline uint32_t HeapBytes(const PropertyPath& s) {
   return static_cast<uint32_t>(s.GetText().capacity());
}
inline uint32_t HeapBytes(const std::vector<unsigned char>& v) {
   return static_cast<uint32_t>(v.capacity());
}

} // namespace Ostra
