// Helpers shared by the code-set converters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/misc/dynbuf.h"

// Makes sure that at least `room` bytes are free after the size, growing by the
// dynamic-buffer rule. False when the size would overflow or memory runs out.
bool CodeSetReserve(DynBuf* b, size_t room);

// Appends the four zero bytes, trims the allocation and hands the data out with its size
// (without the zeros). On failure the buffer is freed and false returned.
bool CodeSetFinish(DynBuf* b, char** bufOut, size_t* sizeOut);

// Writes the UTF-8 form of a code point up to 0x10FFFF (surrogates as three bytes) and
// returns its length, 1 to 4.
int CodeSetEncodeUtf8(uint32_t codePoint, char* out);
