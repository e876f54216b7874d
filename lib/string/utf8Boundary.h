// Cutting UTF-8 text without splitting a character.
#pragma once

#include <cstddef>

// How many of the first length bytes of buf to keep so that the kept text does not end
// inside a UTF-8 sequence: a trailing lead byte whose sequence is incomplete is dropped
// together with its continuation bytes.
size_t StrUtf8Boundary(const char* buf, size_t length);
