// A second provider of Panic, for the check that the core library's own Panic is the one the
// dynamic linker resolves.
#include <cstdlib>

extern "C" [[noreturn]] void Panic(const char*, ...) {
   abort();
}
