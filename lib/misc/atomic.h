// Processor probe deciding whether locked read-modify-writes need a trailing load fence.
#pragma once

// True when every locked read-modify-write must be followed by a load fence. Written once by
// the probe while other threads may already read it: read both flags with atomic loads.
extern bool AtomicUseFence;
// True once Atomic_InitFence has run.
extern bool atomicFenceInitialized;

// Runs the probe once per process, stores AtomicUseFence, then sets atomicFenceInitialized.
// Callers that need atomics call it while atomicFenceInitialized is still false; any number
// of threads may do so at once.
void Atomic_InitFence(void);

// Whether the probe has run, for callers deciding to run it.
inline bool Atomic_FenceInitialized(void) {
   return __atomic_load_n(&atomicFenceInitialized, __ATOMIC_ACQUIRE);
}

// Issued after each locked read-modify-write on the processors that need it.
inline void AtomicEpilogue(void) {
   if (__atomic_load_n(&AtomicUseFence, __ATOMIC_RELAXED)) {
      __asm__ __volatile__("lfence" ::: "memory");
   }
}
