// Bounded string formatting, copying and searching over the library's own printf engine.
#pragma once

#include <cstdarg>
#include <cstddef>

// Formatting follows printf with the engine's own rules (see bsdFormat.h): positional
// arguments, the apostrophe flag, "%p" as at least eight upper-case hex digits without "0x",
// and the z/Z/I/t sizes read as size_t/ptrdiff_t. All functions are reentrant.

// Returns the output length when it fits (length < size). Otherwise returns -1 (truncation
// or failure); when size > 0 the buffer then holds at most size - 1 bytes, cut at a UTF-8
// sequence boundary, and is always NUL-terminated.
int Str_Vsnprintf(char* str, size_t size, const char* format, va_list ap)
    __attribute__((format(printf, 3, 0)));
int Str_Snprintf(char* str, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// As Str_Snprintf, but output that does not fit stops the process ("Buffer too small").
int Str_Sprintf(char* buf, size_t maxSize, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Copy and concatenate whose result must fit in maxSize bytes with its NUL, else the
// process stops ("Buffer too small"). Both return dst.
char* Str_Strcpy(char* dst, const char* src, size_t maxSize);
char* Str_Strcat(char* dst, const char* src, size_t maxSize);

// Appends at most n bytes of src and a NUL (strncat). Stops the process only when neither
// n bytes nor all of src would fit behind the current text.
char* Str_Strncat(char* buf, size_t bufSize, const char* src, size_t n);

// Index of the first NUL within the first maxLen bytes, else maxLen.
size_t Str_Strlen(const char* src, size_t maxLen);

// First occurrence of sub within the first n bytes of src (src may end earlier at its NUL);
// null when absent; src itself when sub is empty.
char* Str_Strnstr(const char* src, const char* sub, size_t n);

// Formats into a new string the caller frees; stores the length (without the NUL) when
// length is not null. Null on failure.
char* Str_Vasprintf(size_t* length, const char* format, va_list ap)
    __attribute__((format(printf, 2, 0)));
char* Str_Asprintf(size_t* length, const char* format, ...) __attribute__((format(printf, 2, 3)));

// As Str_Vasprintf/Str_Asprintf, but a failure stops the process; never null.
char* Str_SafeVasprintf(size_t* length, const char* format, va_list ap)
    __attribute__((format(printf, 2, 0)));
char* Str_SafeAsprintf(size_t* length, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// ASCII-only case mapping in place; other bytes are left as they are. Return the string.
char* Str_ToLower(char* string);
char* Str_ToUpper(char* string);
