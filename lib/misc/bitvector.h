// Fixed-size bit vectors in one heap block.
#pragma once

#include <cstdint>

// Bit k lives in vector[k / 32] at bit position k % 32; callers may set and clear bits
// directly. At least one word is allocated, even for 0 bits.
struct BitVector {
   uint32_t numBits;
   uint32_t numWords; // (numBits + 31) / 32, at least 1 allocated
   uint32_t vector[];
};

// All bits clear; null when out of memory.
BitVector* BitVector_Alloc(uint32_t numBits);
// As BitVector_Alloc, but a failed allocation stops the process.
BitVector* BitVector_SafeAlloc(uint32_t numBits);
void BitVector_Free(BitVector* bv);

// Finds the first bit at or after start whose value is the wanted one. True with its index
// in *index; otherwise false with *index set to numBits.
bool BitVector_NextBit(const BitVector* bv, uint32_t start, bool value, uint32_t* index);
