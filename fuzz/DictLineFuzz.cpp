// Fuzz driver: the dictionary's line splitter, and a written line read back the same.
#include "fuzz/FuzzSupport.h"
#include "lib/dict/dictll.h"
#include "lib/misc/dynbuf.h"

#include <cstring>

namespace {

// Walks the input line by line; a line that yields a name is marshalled into a buffer and
// unmarshalled again, and both readings must agree. The comparison keeps null apart from an empty
// string, so a value that turned from null into "" would abort the run. The driver frees the
// strings of both readings before it moves to the next line.
bool Same(const char* a, const char* b) {
   return (a == nullptr && b == nullptr) || (a != nullptr && b != nullptr && strcmp(a, b) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   const char* text = reinterpret_cast<const char*>(data);
   const char* end = text + size;
   const char* next = text;
   while (next != nullptr && next < end) {
      char* line = nullptr;
      char* name = nullptr;
      char* value = nullptr;
      // The input has no terminating NUL, so the length is what remains: with 4 of 10 bytes
      // consumed, 6 are passed.
      next = DictLL_UnmarshalLine(next, static_cast<size_t>(end - next), &line, &name, &value);
      if (name != nullptr) {
         DynBuf written;
         DynBuf_Init(&written);
         KelFuzz::Check(DictLL_MarshalLine(&written, name, value), "line written");
         char* line2 = nullptr;
         char* name2 = nullptr;
         char* value2 = nullptr;
         // The returned position is ignored because the buffer holds just the one line.
         DictLL_UnmarshalLine(written.data, written.size, &line2, &name2, &value2);
         KelFuzz::Check(Same(name, name2) && Same(value, value2), "written line reads back");
         free(line2);
         free(name2);
         free(value2);
         DynBuf_Destroy(&written);
      }
      free(line);
      free(name);
      free(value);
   }
   return 0;
}
