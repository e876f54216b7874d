// Panic: format the message, mark the library as panicking, hand the text on.
#include "lib/log/panic.h"

#include <cstdarg>

#include "lib/lock/userlock.h"
#include "lib/log/panicOutput.h"
#include "lib/string/str.h"

enum { PANIC_TEXT_SIZE = 4096 };

extern "C" void Panic(const char* format, ...) {
   MXUser_SetInPanic();

   char text[PANIC_TEXT_SIZE];
   va_list args;
   va_start(args, format);
   // A longer text comes back cut at a whole UTF-8 sequence, always NUL-terminated.
   Str_Vsnprintf(text, sizeof text, format, args);
   va_end(args);

   PanicOutput(text);
}

// Some callers know the entry by its second exported name.
extern "C" [[noreturn]] void PelionPanic(const char* format, ...) __attribute__((alias("Panic")));
