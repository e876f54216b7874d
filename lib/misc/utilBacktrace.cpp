// Backtrace of the calling thread along its frame-pointer chain.
#include "lib/misc/utilBacktrace.h"

#include <dlfcn.h>

#include <cstdint>

namespace {

constexpr int kMaxFrames = 256;
// Callers' frames lie above the first one; farther than this is not our stack any more.
constexpr uintptr_t kMaxStackSpan = 32768;

// A frame record: the caller's saved frame pointer, then the return address.
struct Frame {
   const Frame* next;
   uintptr_t returnAddress;
};

template <class Fn> __attribute__((no_sanitize_address)) void Walk(const Frame* first, Fn fn) {
   const Frame* frame = first;
   for (int i = 0; i < kMaxFrames; i++) {
      uintptr_t at = reinterpret_cast<uintptr_t>(frame);
      uintptr_t base = reinterpret_cast<uintptr_t>(first);
      if (at < base || at - base > kMaxStackSpan) {
         return;
      }
      // Read here, where the sanitizer does not look: a broken chain may point anywhere in
      // the stack area.
      const Frame* next = frame->next;
      fn(i, reinterpret_cast<uintptr_t>(next), frame->returnAddress);
      frame = next;
   }
}

} // namespace

// Not inlined: the walk starts at this function's own frame, so that the first line gives
// the return address into its caller.
__attribute__((noinline, no_sanitize_address)) void
Util_BacktraceToFunc(int bugNr, Util_OutputFunc outFunc, void* outFuncData) {
   if (bugNr == 0) {
      outFunc(outFuncData, "Backtrace:\n");
   } else {
      outFunc(outFuncData, "Backtrace for bugNr=%d\n", bugNr);
   }
   const Frame* first = static_cast<const Frame*>(__builtin_frame_address(0));
   Walk(first, [&](int i, uintptr_t next, uintptr_t returnAddress) {
      outFunc(outFuncData, "Backtrace[%d] %#08lx eip %#08lx \n", i, next, returnAddress);
   });
   Walk(first, [&](int i, uintptr_t next, uintptr_t returnAddress) {
      Dl_info info;
      if (dladdr(reinterpret_cast<void*>(returnAddress), &info) != 0) {
         outFunc(outFuncData,
                 "SymBacktrace[%d] %#08lx eip %#08lx in function %s in object %s loaded at "
                 "%#08lx\n",
                 i, next, returnAddress, info.dli_sname, info.dli_fname,
                 reinterpret_cast<uintptr_t>(info.dli_fbase));
      } else {
         outFunc(outFuncData, "SymBacktrace[%d] %#08lx eip %#08lx \n", i, next, returnAddress);
      }
   });
}
