// Code-set conversion and UTF-8/UTF-16/UTF-32 helpers of the base library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Flags of CodeSet_GenericToGeneric.
constexpr unsigned int CODESET_STRICT = 0;  // an invalid input sequence fails the call
constexpr unsigned int CODESET_LENIENT = 1; // transliterate; stop with success at invalid input

// Every function returning a buffer allocates it with malloc; the caller frees it. Converted
// outputs are followed by four zero bytes (terminated for any unit width); the reported size
// excludes them. All functions may run on any thread.

// The code set of file names, environment values and system texts: the first entry of
// G_FILENAME_ENCODING ("@locale" meaning the locale's), else the locale's when
// G_BROKEN_FILENAMES is set, else "UTF-8". Computed once and kept; never null.
const char* CodeSet_GetCurrentCodeSet();

// Converts sizeIn bytes from code set codeIn to codeOut through iconv. On failure *bufOut is
// untouched and false is returned.
bool CodeSet_GenericToGeneric(const char* codeIn, const void* bufIn, size_t sizeIn,
                              const char* codeOut, unsigned int flags, char** bufOut,
                              size_t* sizeOut);

// Strict conversions between UTF-8 and the current code set.
bool CodeSet_Utf8ToCurrent(const char* bufIn, size_t sizeIn, char** bufOut, size_t* sizeOut);
bool CodeSet_CurrentToUtf8(const char* bufIn, size_t sizeIn, char** bufOut, size_t* sizeOut);

// UTF-16LE (sizeIn in bytes) to UTF-8: fails on an odd size or an unpaired surrogate.
bool CodeSet_Utf16leToUtf8(const char* bufIn, size_t sizeIn, char** bufOut, size_t* sizeOut);

// UTF-8 to UTF-16LE: fails on invalid UTF-8, surrogate values and values above U+10FFFF.
bool CodeSet_Utf8ToUtf16le(const char* bufIn, size_t sizeIn, char** bufOut, size_t* sizeOut);

// True when the bytes convert strictly from code set `code` to UTF-8; size 0 is valid.
// A negative size stops the process.
bool CodeSet_Validate(const char* buf, ssize_t size, const char* code);

// Strict (RFC 3629) UTF-8 tests. NUL bytes inside the buffer are allowed.
bool CodeSet_IsValidUTF8(const char* bytes, size_t size);
bool CodeSet_IsStringValidUTF8(const char* string);

// Decodes one character at string (not past end) into *uchar (may be null); returns the bytes
// used, 0 when invalid. Looser than the strict test: surrogates and four-byte values up to
// 0x13FFFF are accepted.
int CodeSet_GetUtf8(const char* string, const char* end, uint32_t* uchar);

// Number of characters of a NUL-terminated UTF-8 string, -1 when one fails CodeSet_GetUtf8.
ssize_t CodeSet_LengthInCodePoints(const char* utf8);

// NUL-terminated UTF-8 to a 0-terminated code-point array. Null in: null out and true.
// Invalid UTF-8: null out and false.
bool CodeSet_UTF8ToUTF32(const char* utf8, uint32_t** utf32);

// 0-terminated code points to UTF-8. Null in: null out and true. A value above 0x10FFFF: null
// out and false. Surrogate values are encoded as three bytes.
bool CodeSet_UTF32ToUTF8(const uint32_t* utf32, char** utf8);

// Alternate (short) path names do not exist on this platform: always null.
wchar_t* CodeSet_GetAltPathName(const wchar_t* pathW);
