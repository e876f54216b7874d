// Internals of the cryptographic random source shared with its tests.
#pragma once

#include <cstddef>

// Fills the buffer from the device ("/dev/urandom" for Random_Crypto); false (logged) when
// it cannot be opened, reads nothing or fails.
bool RandomBytesPosix(const char* device, size_t size, void* buffer);
