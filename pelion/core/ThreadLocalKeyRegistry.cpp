// The allocator of thread-local keys.
#include "pelion/core/ThreadLocalKeyRegistry.h"

#include "pelion/core/Exception.h"
#include "pelion/core/ThreadLocalKey.h"

#include <cerrno>

namespace Pelion::System {

namespace {

// The index value that means "none": it ends the free list and is never handed out.
constexpr uint32_t kNoIndex = kThreadLocalIndexMask;
constexpr uint32_t kGenerationMask = (1u << (32 - kThreadLocalIndexBits)) - 1;

} // namespace

uint32_t ThreadLocalKeyRegistry::Alloc() {
   NativeMutexLocker locker(mutex);
   if (freeHead == kNoIndex && entries.size() >= kNoIndex) {
      throw SystemException(EAGAIN);
   }
   // Generation 0 would make key 0 possible, and 0 means "no key".
   uint32_t next = generation + 1;
   if ((next & kGenerationMask) == 0) {
      next = generation + 2;
   }
   generation = next;
   uint32_t key = next << kThreadLocalIndexBits;
   if (freeHead != kNoIndex) {
      uint32_t index = freeHead;
      freeHead = entries[index];
      key |= index;
      entries[index] = key;
   } else {
      key |= static_cast<uint32_t>(entries.size());
      entries.push_back(key);
   }
   return key;
}

void ThreadLocalKeyRegistry::Free(uint32_t key) {
   NativeMutexLocker locker(mutex);
   uint32_t index = GetThreadLocalIndex(key);
   // A second free of one key would put its index on the list twice and hand it to two
   // owners; only the key that holds the entry may free it.
   if (index >= entries.size() || entries[index] != key) {
      return;
   }
   entries[index] = freeHead;
   freeHead = index;
}

ThreadLocalKeyRegistry& ThreadLocalKeyRegistry::GetProcessRegistry() {
   static ThreadLocalKeyRegistry* const registry = new ThreadLocalKeyRegistry();
   return *registry;
}

uint32_t AllocThreadLocalKey() {
   return ThreadLocalKeyRegistry::GetProcessRegistry().Alloc();
}

void FreeThreadLocalKey(uint32_t key) {
   ThreadLocalKeyRegistry::GetProcessRegistry().Free(key);
}

} // namespace Pelion::System
