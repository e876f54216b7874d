// The allocator of thread-local keys.
#pragma once

#include "pelion/core/NativeMutex.h"
#include "pelion/core/ThreadLocalKey.h"

#include <cstdint>
#include <vector>

namespace Pelion::System {

// Entries in use hold their whole key; free entries form a list through their words, the
// most recently freed first. The process has one (behind AllocThreadLocalKey); tests make
// their own. Thread safe.
class ThreadLocalKeyRegistry {
public:
   ThreadLocalKeyRegistry() = default;
   ThreadLocalKeyRegistry(const ThreadLocalKeyRegistry&) = delete;
   ThreadLocalKeyRegistry& operator=(const ThreadLocalKeyRegistry&) = delete;

   uint32_t Alloc();
   void Free(uint32_t key);

   // The process-wide registry: made on first use, never destroyed, so keys held by static
   // objects can be freed at exit.
   static ThreadLocalKeyRegistry& GetProcessRegistry();

private:
   NativeMutex mutex;
   // kThreadLocalIndexMask when no entry is free.
   uint32_t freeHead = kThreadLocalIndexMask;
   std::vector<uint32_t> entries;
   uint32_t generation = 0;
};

} // namespace Pelion::System
