// Panic: the one way the process stops itself, and the invariant checks built on it.
#pragma once

// Formats the message (at most 4095 bytes, cut at a whole UTF-8 sequence), marks the
// base library as panicking and hands the text to the panic output, which aborts.
// Works from static initialisation on; takes no lock; never returns. PelionPanic is
// the same entry under a second exported name.
extern "C" [[noreturn]] void Panic(const char* format, ...) __attribute__((format(printf, 1, 2)));
extern "C" [[noreturn]] void PelionPanic(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

// Broken invariants stop the process naming the source file and line of the check.
#define VERIFY(cond)                                                                               \
   do {                                                                                            \
      if (__builtin_expect(!(cond), 0)) {                                                          \
         Panic("VERIFY %s:%d\n", __FILE__, __LINE__);                                              \
      }                                                                                            \
   } while (0)
#define NOT_REACHED() Panic("NOT_REACHED %s:%d\n", __FILE__, __LINE__)
#define NOT_IMPLEMENTED() Panic("NOT_IMPLEMENTED %s:%d\n", __FILE__, __LINE__)
#define PANIC() Panic("PANIC %s:%d\n", __FILE__, __LINE__)
