// Base64 with the standard alphabet and "=" padding.
#pragma once

#include <cstddef>
#include <cstdint>

// Encodes without line breaks and NUL-terminates; *dstLength excludes the NUL. False (and
// a length of 0) when dstSize is 0, srcLength is 0xFFFFFFFE or more, or dstSize is below
// Base64_EncodedLength.
bool Base64_Encode(const uint8_t* src, size_t srcLength, char* dst, size_t dstSize,
                   size_t* dstLength);

// Text length plus its NUL.
size_t Base64_EncodedLength(const uint8_t* src, size_t srcLength);

// An upper bound of the decoded size of a text of that length, padded or not.
size_t Base64_DecodedLength(const char* src, size_t srcLength);

// Decodes up to the NUL: Base64_DecodeBuffer with a count of -1.
bool Base64_Decode(const char* src, uint8_t* dst, size_t dstSize, size_t* dstLength);

// Decodes srcCount characters (-1: up to the NUL). White space is skipped, NUL or the first
// "=" ends the text, missing padding is accepted, any other character fails. False (and a
// length of 0) also when the result would pass dstSize.
bool Base64_DecodeBuffer(const char* src, ptrdiff_t srcCount, uint8_t* dst, size_t dstSize,
                         size_t* dstLength);

// Allocating forms; the caller frees *target. On failure *target is null (and *length 0).
bool Base64_EncodeAlloc(const uint8_t* src, size_t srcLength, char** target);
bool Base64_DecodeAlloc(const char* src, uint8_t** target, size_t* length);
