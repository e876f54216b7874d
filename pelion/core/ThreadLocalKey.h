// Process-wide keys of thread-local slots.
#pragma once

#include <cstdint>

namespace Pelion::System {

// A key is an index (bits 0-16) and a generation (bits 17-31) that is never 0, so 0 is
// never a key. A freed index is handed out again with a new generation, so a slot that a
// thread still keeps under the old key is noticed when the new key stores into it.
constexpr uint32_t kThreadLocalIndexBits = 17;
constexpr uint32_t kThreadLocalIndexMask = (1u << kThreadLocalIndexBits) - 1;

inline uint32_t GetThreadLocalIndex(uint32_t key) {
   return key & kThreadLocalIndexMask;
}
inline uint32_t GetThreadLocalGeneration(uint32_t key) {
   return key >> kThreadLocalIndexBits;
}

// A new key. SystemException (EAGAIN) when every index is in use. Thread safe.
uint32_t AllocThreadLocalKey();
// Makes the key's index free again; the objects threads keep under it stay where they are.
// A key that is not allocated is ignored. Thread safe.
void FreeThreadLocalKey(uint32_t key);

} // namespace Pelion::System
