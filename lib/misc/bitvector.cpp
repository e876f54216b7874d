// Fixed-size bit vectors.
#include "lib/misc/bitvector.h"

#include <cstdlib>

#include "lib/log/panic.h"

// Allocates fixed-size bit vectors and searches them a word at a time. Counts and words share one
// zeroed block, so a single free releases both.
BitVector* BitVector_Alloc(uint32_t numBits) {
   // Widened to 64 bits because adding 31 would wrap for counts near 2^32.
   uint32_t numWords = static_cast<uint32_t>((uint64_t(numBits) + 31) / 32);
   size_t allocWords = numWords > 0 ? numWords : 1;
   BitVector* bv =
       static_cast<BitVector*>(calloc(1, sizeof(BitVector) + allocWords * sizeof(uint32_t)));
   if (bv != nullptr) {
      bv->numBits = numBits;
      bv->numWords = numWords;
   }
   return bv;
}

BitVector* BitVector_SafeAlloc(uint32_t numBits) {
   BitVector* bv = BitVector_Alloc(numBits);
   VERIFY(bv != nullptr);
   return bv;
}

void BitVector_Free(BitVector* bv) {
   free(bv);
}

bool BitVector_NextBit(const BitVector* bv, uint32_t start, bool value, uint32_t* index) {
   *index = bv->numBits;
   if (start >= bv->numBits) {
      return false;
   }
   uint32_t invert = value ? 0 : 0xFFFFFFFF;
   uint32_t word = start / 32;
   // Flipping the word turns a search for clear bits into one for set bits. For start 37 the mask
   // drops the low 5 bits of word 1.
   uint32_t bits = (bv->vector[word] ^ invert) & (0xFFFFFFFFu << (start % 32));
   for (;;) {
      if (bits != 0) {
         uint32_t found = word * 32 + static_cast<uint32_t>(__builtin_ctz(bits));
         // Spare bits of the last word can match: with 40 bits, all set, a search for a clear one
         // finds 40.
         if (found < bv->numBits) {
            *index = found;
            return true;
         }
         return false;
      }
      if (++word >= bv->numWords) {
         return false;
      }
      bits = bv->vector[word] ^ invert;
   }
}
