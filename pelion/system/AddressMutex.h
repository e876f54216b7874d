// A fixed set of process-wide mutexes, chosen by address, that guard single words.
#pragma once

#include "pelion/core/NativeMutex.h"

#include <cstddef>

namespace Pelion::System {

// The number of entries; unrelated addresses share them.
constexpr size_t kAddressMutexCount = 41;

// The entry index of an address, always below kAddressMutexCount: h = (address >> 3) *
// 48271 in 32-bit arithmetic, then the high and low 16 bits of h xor-folded, modulo 41.
size_t GetAddressMutexIndex(const void* address);

// Locks and returns the entry of the address, owner recorded; unlock it with
// UnlockAddressMutex. Hold it only for a few instructions (reading or replacing a shared
// Ref, for one) and never take a second entry while holding one. Works from static
// initialisation on.
NativeMutex* LockAddressMutex(const void* address);
void UnlockAddressMutex(NativeMutex* entry);

} // namespace Pelion::System
