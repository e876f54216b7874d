// The library's own printf engine, under every Str_ formatting function.
#pragma once

#include <cstdarg>
#include <cstddef>

// Formats into *outbuf of bufSize bytes, or, when *outbuf is null, into a buffer it
// allocates (malloc) and stores through outbuf on success. Reads the current locale's
// decimal point, thousands separator and grouping once. Returns the length of the complete
// output (whether or not it all fit; the NUL not counted), or -1 on failure: no memory,
// more than 348 float digits, an unconvertible "%lc", or a length past INT_MAX. A fixed
// buffer of bufSize > 0 is always NUL-terminated; output that does not fit is dropped
// byte-wise (the caller moves the cut to a character boundary).
int bsd_vsnprintf(char** outbuf, size_t bufSize, const char* fmt0, va_list ap);

// bsd_vsnprintf with the locale values given: grouping string (empty: no grouping; a value
// of 127 ends grouping), thousands separator byte and decimal point (its first byte).
int bsd_vsnprintf_core(char** outbuf, const char* grouping, char thousandsSep,
                       const char* decimalPoint, size_t bufSize, const char* fmt0, va_list ap);
