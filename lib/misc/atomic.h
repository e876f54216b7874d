// Processor probe deciding whether locked read-modify-writes need a trailing load fence.
#pragma once

// True when every locked read-modify-write must be followed by a load fence.
extern bool AtomicUseFence;
// True once Atomic_InitFence has run.
extern bool atomicFenceInitialized;

// Runs the probe, stores AtomicUseFence, then sets atomicFenceInitialized. Callers that
// need atomics call it while atomicFenceInitialized is still false.
void Atomic_InitFence(void);

// Issued after each locked read-modify-write on the processors that need it.
inline void AtomicEpilogue(void) {
   if (AtomicUseFence) {
      __asm__ __volatile__("lfence" ::: "memory");
   }
}
