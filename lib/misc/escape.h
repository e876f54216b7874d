// Escaping of chosen bytes as an escape text plus two hexadecimal digits, and back.
#pragma once

#include <cstddef>

// bytesToEsc has 256 entries, one per byte value; non-zero means the byte is escaped.
// Each function returns a new NUL-terminated string the caller frees, and stores its length
// (without the NUL) in *sizeOut when sizeOut is not null; null when memory runs out.

// Every flagged byte becomes escStr followed by two upper-case hex digits of the byte.
char* Escape_Do(const char* escStr, const int* bytesToEsc, const void* bufIn, size_t sizeIn,
                size_t* sizeOut);
// Escape_Do with the one-character escape text escChar.
char* Escape_DoChar(char escChar, const int* bytesToEsc, const void* bufIn, size_t sizeIn,
                    size_t* sizeOut);
// Replaces escChar followed by two hex digits (either case) by the byte they give; any
// other byte, an incomplete sequence included, is kept as it is.
char* Escape_Undo(char escChar, const void* bufIn, size_t sizeIn, size_t* sizeOut);
