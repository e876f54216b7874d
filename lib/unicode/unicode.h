// Unicode (UTF-8) strings of the base library: conversion from and to other encodings,
// encoding identifiers, and operations that count in code points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Identifies a character set: an index into the encoding table (0..323), or one of the two
// special values.
typedef int32_t StringEncoding;

constexpr StringEncoding STRING_ENCODING_DEFAULT = -1; // the current code set's encoding
constexpr StringEncoding STRING_ENCODING_UNKNOWN = -2; // invalid or unsupported
constexpr StringEncoding STRING_ENCODING_UTF8 = 0;
constexpr StringEncoding STRING_ENCODING_UTF16_LE = 1;
constexpr StringEncoding STRING_ENCODING_UTF16_BE = 2;
constexpr StringEncoding STRING_ENCODING_UTF16 = 3; // machine order
constexpr StringEncoding STRING_ENCODING_UTF32_LE = 4;
constexpr StringEncoding STRING_ENCODING_UTF32_BE = 5;
constexpr StringEncoding STRING_ENCODING_UTF32 = 6; // machine order
constexpr StringEncoding STRING_ENCODING_US_ASCII = 7;
constexpr StringEncoding STRING_ENCODING_ISO_8859_1 = 8;
constexpr StringEncoding STRING_ENCODING_ISO_8859_2 = 9;
constexpr StringEncoding STRING_ENCODING_ISO_8859_3 = 10;
constexpr StringEncoding STRING_ENCODING_ISO_8859_4 = 11;
constexpr StringEncoding STRING_ENCODING_ISO_8859_5 = 12;
constexpr StringEncoding STRING_ENCODING_ISO_8859_6 = 13;
constexpr StringEncoding STRING_ENCODING_ISO_8859_7 = 14;
constexpr StringEncoding STRING_ENCODING_ISO_8859_8 = 15;
constexpr StringEncoding STRING_ENCODING_ISO_8859_9 = 16;
constexpr StringEncoding STRING_ENCODING_ISO_8859_10 = 17;
constexpr StringEncoding STRING_ENCODING_ISO_8859_13 = 18;
constexpr StringEncoding STRING_ENCODING_ISO_8859_14 = 19;
constexpr StringEncoding STRING_ENCODING_ISO_8859_15 = 20;
constexpr StringEncoding STRING_ENCODING_WINDOWS_1250 = 33;
constexpr StringEncoding STRING_ENCODING_WINDOWS_1251 = 34;
constexpr StringEncoding STRING_ENCODING_WINDOWS_1252 = 35;
constexpr StringEncoding STRING_ENCODING_WINDOWS_1253 = 36;
constexpr StringEncoding STRING_ENCODING_WINDOWS_1254 = 37;
constexpr StringEncoding STRING_ENCODING_WINDOWS_1255 = 38;
constexpr StringEncoding STRING_ENCODING_WINDOWS_1256 = 39;
constexpr StringEncoding STRING_ENCODING_WINDOWS_1257 = 40;
constexpr StringEncoding STRING_ENCODING_WINDOWS_1258 = 41;

// Strings are NUL-terminated UTF-8. Indices and lengths count code points; a length of -1
// means "to the end" (for byte buffers: up to the first zero unit of the encoding). Every
// returned string is newly allocated with malloc; the caller frees it. Functions documented
// as stopping the process do so through Panic: their input broke an invariant (a string that
// is not UTF-8, an encoding outside the table).

// Converts a buffer in `encoding` to UTF-8, leniently: an invalid sequence ends the text.
// Null in gives null; a failed conversion stops the process.
char* Unicode_AllocWithLength(const void* buffer, ssize_t lengthInBytes, StringEncoding encoding);

// Converts a UTF-8 string to `encoding`; null when the text cannot be represented. Null in
// gives null. The result is terminated by a zero unit; *retLength (may be null) is its size
// in bytes without the terminator. UTF-16LE output of invalid UTF-8 stops the process.
char* Unicode_GetAllocBytes(const char* str, StringEncoding encoding);
char* Unicode_GetAllocBytesWithLength(const char* str, StringEncoding encoding,
                                      ssize_t lengthInBytes, size_t* retLength);

// True when the buffer is valid in `encoding`; null is valid.
bool Unicode_IsBufferValid(const void* buffer, ssize_t lengthInBytes, StringEncoding encoding);

// Bytes before the first zero unit (1, 2 or 4 bytes wide by encoding).
size_t Unicode_LengthInBytes(const void* buffer, StringEncoding encoding);

// Number of code points, -1 when the string is not UTF-8.
ssize_t Unicode_LengthInCodePoints(const char* str);

// The bytes for display: 0x00-0x1F, backslash and 0x7F-0xFF become "\x" and two upper-case
// hexadecimal digits. Null when memory runs out.
char* Unicode_EscapeBuffer(const void* buffer, ssize_t lengthInBytes, StringEncoding encoding);

char* Unicode_Duplicate(const char* str);

// The code points [start, start + length). A start below 0 or past the end gives the empty
// string; a length below 0 or past the end runs to the end. Invalid UTF-8 stops the process.
char* Unicode_Substr(const char* str, ssize_t start, ssize_t length);

// Index of the first or last occurrence of strToFind's range inside str's range, or -1.
// Invalid UTF-8 or a range outside its string stops the process.
ssize_t Unicode_FindSubstrInRange(const char* str, ssize_t strStart, ssize_t strLength,
                                  const char* strToFind, ssize_t strToFindStart,
                                  ssize_t strToFindLength);
ssize_t Unicode_FindLastSubstrInRange(const char* str, ssize_t strStart, ssize_t strLength,
                                      const char* strToFind, ssize_t strToFindStart,
                                      ssize_t strToFindLength);

// Orders the two ranges by code point (-1, 0 or 1), optionally under simple case folding.
// A string that cannot be converted gives -1.
int Unicode_CompareRange(const char* str1, ssize_t str1Start, ssize_t str1Length, const char* str2,
                         ssize_t str2Start, ssize_t str2Length, bool ignoreCase);

// Formats like Str_Asprintf; null on failure.
char* Unicode_Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Concatenates every argument up to the terminating null; a null first argument gives null.
char* Unicode_Join(const char* first, ...) __attribute__((sentinel));

// dest's code points before destStart, src's range, then dest's code points after
// destStart + destLength.
char* Unicode_ReplaceRange(const char* dest, ssize_t destStart, ssize_t destLength, const char* src,
                           ssize_t srcStart, ssize_t srcLength);

// The encoding of CodeSet_GetCurrentCodeSet (STRING_ENCODING_UNKNOWN while it has none).
StringEncoding Unicode_GetCurrentEncoding();

// STRING_ENCODING_DEFAULT becomes the current encoding; others are returned unchanged.
StringEncoding Unicode_ResolveEncoding(StringEncoding encoding);

// The encoding named `name` (registered names, aliases, "windows-<code page>", and a
// comparison on letters and digits only, ignoring case), or STRING_ENCODING_UNKNOWN when the
// name is unknown (logged) or its character set is unsupported.
StringEncoding UnicodeIANALookup(const char* name);

// The preferred name of a (resolved) encoding. An encoding outside the table stops the
// process.
const char* Unicode_EncodingEnumToName(StringEncoding encoding);

// True for 0..323; the two special values are not valid.
bool Unicode_IsEncodingValid(StringEncoding encoding);
