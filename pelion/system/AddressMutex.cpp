// A fixed set of process-wide mutexes, chosen by address, that guard single words.
#include "pelion/system/AddressMutex.h"

#include <cstdint>

namespace Pelion::System {

namespace {

// One cache line each, so that entries do not contend through false sharing.
struct alignas(64) Entry {
   NativeMutex mutex;
};

// Never freed: users may come during static destruction.
Entry* GetEntries() {
   static Entry* const entries = new Entry[kAddressMutexCount];
   return entries;
}

// Creates the array at static initialisation, before other threads exist.
Entry* const initialEntries = GetEntries();

} // namespace

size_t GetAddressMutexIndex(const void* address) {
   uint32_t h = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address) >> 3) * 48271u;
   return ((h >> 16) ^ (h & 0xFFFFu)) % kAddressMutexCount;
}

NativeMutex* LockAddressMutex(const void* address) {
   NativeMutex* entry = &GetEntries()[GetAddressMutexIndex(address)].mutex;
   entry->Lock();
   return entry;
}

void UnlockAddressMutex(NativeMutex* entry) {
   entry->Unlock();
}

} // namespace Pelion::System
