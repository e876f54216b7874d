// Processor probe for the load fence that early AMD family 0Fh parts need after locked
// read-modify-writes.
#include "lib/misc/atomic.h"

#include <cpuid.h>
#include <cstring>
#include <mutex>

#include "lib/misc/atomicInt.h"

// Decides from cpuid whether locked read-modify-writes need a trailing load fence and publishes
// the answer in two flags. Atomic_InitFence runs the probe once, and callers arriving meanwhile
// wait for it to finish.
bool AtomicUseFence = false;
bool atomicFenceInitialized = false;

bool AtomicFenceNeeded(uint32_t maxLeaf, const char vendor[12], uint32_t signature) {
   if (maxLeaf == 0 || memcmp(vendor, "AuthenticAMD", 12) != 0) {
      return false;
   }
   uint32_t baseFamily = (signature >> 8) & 0xF;
   uint32_t extFamily = (signature >> 20) & 0xFF;
   // Signature 0x00020F12 has base family 15, extended family 0 and model 1 + 16 * 2 = 33, so the
   // answer is true.
   uint32_t model = ((signature >> 4) & 0xF) + 16 * ((signature >> 16) & 0xF);
   return baseFamily == 0xF && extFamily == 0 && model < 64;
}

namespace {

void ProbeFence() {
   unsigned int eax, ebx, ecx, edx;
   char vendor[12];

   __cpuid(0, eax, ebx, ecx, edx);
   memcpy(vendor, &ebx, 4);
   memcpy(vendor + 4, &edx, 4);
   memcpy(vendor + 8, &ecx, 4);
   uint32_t maxLeaf = eax;
   uint32_t signature = 0;
   if (maxLeaf > 0) {
      __cpuid(1, eax, ebx, ecx, edx);
      signature = eax;
   }
   __atomic_store_n(&AtomicUseFence, AtomicFenceNeeded(maxLeaf, vendor, signature),
                    __ATOMIC_RELAXED);
   // Stored last with release order, so a thread that reads true with an acquire load also sees
   // the decision.
   __atomic_store_n(&atomicFenceInitialized, true, __ATOMIC_RELEASE);
}

} // namespace

void Atomic_InitFence(void) {
   static std::once_flag probed;
   std::call_once(probed, ProbeFence);
}
