// Allocation wrappers whose callers cannot handle running out of memory.
#include "lib/misc/util.h"

#include <cstdlib>
#include <cstring>

#include "lib/log/panic.h"

namespace {

// Being noreturn, it lets the wrappers use their pointer after the check without a further branch.
[[noreturn]] void OutOfMemory(void) {
   Panic("Unrecoverable memory allocation failure\n");
}

} // namespace

void* Util_SafeMalloc(size_t size) {
   void* p = malloc(size);
   // malloc may answer a zero-size request with null, which is no failure.
   if (p == nullptr && size != 0) {
      OutOfMemory();
   }
   return p;
}

void* Util_SafeCalloc(size_t count, size_t size) {
   void* p = calloc(count, size);
   // A product that overflows size_t also gives null with both factors nonzero, and so stops the
   // process.
   if (p == nullptr && count != 0 && size != 0) {
      OutOfMemory();
   }
   return p;
}

char* Util_SafeStrdup(const char* s) {
   if (s == nullptr) {
      return nullptr;
   }
   char* copy = strdup(s);
   if (copy == nullptr) {
      OutOfMemory();
   }
   return copy;
}

char* Util_SafeStrndup(const char* s, size_t maxLength) {
   if (s == nullptr) {
      return nullptr;
   }
   // Reads no further than maxLength, so s needs no NUL within that range. "abcdef" with 3 gives
   // length 3 and a 4-byte block.
   size_t length = strnlen(s, maxLength);
   char* copy = static_cast<char*>(malloc(length + 1));
   if (copy == nullptr) {
      OutOfMemory();
   }
   memcpy(copy, s, length);
   copy[length] = '\0';
   return copy;
}
