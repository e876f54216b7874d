// Pseudo-random generators: PCG32, Park-Miller and TT800.
#include "lib/misc/random.h"

#include <cstdlib>

uint32_t Random_Pcg32Next(uint64_t* state) {
   uint64_t old = *state;
   // The state's address, made odd, is the stream increment.
   uint64_t increment = reinterpret_cast<uintptr_t>(state) | 1;
   *state = old * 0x5851F42D4C957F2DULL + increment;
   uint32_t xorShifted = static_cast<uint32_t>(((old >> 18) ^ old) >> 27);
   uint32_t rot = static_cast<uint32_t>(old >> 59);
   return (xorShifted >> rot) | (xorShifted << ((32 - rot) & 31));
}

int32_t Random_ParkMillerNext(int32_t seed) {
   // Schrage-free form: 33614 = 2 * 16807, folding the product modulo 2^31 - 1.
   int64_t product = static_cast<int64_t>(seed) * 33614;
   uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(product));
   uint32_t high = static_cast<uint32_t>(static_cast<uint64_t>(product) >> 32);
   uint32_t r = (low >> 1) + high;
   if (static_cast<int32_t>(r) <= 0) {
      r = (r & 0x7FFFFFFF) + 1;
   }
   return static_cast<int32_t>(r);
}

namespace {

// The generator's published initial table.
const uint32_t kTt800Seeds[25] = {
    0x95F24DAB, 0x0B685215, 0xE76CCAE7, 0xAF3EC239, 0x715FAD23, 0x24A590AD, 0x69E4B5EF,
    0xBF456141, 0x96BC1B7B, 0xA7BDF825, 0xC1DE75B7, 0x8858A9C9, 0x2DA87693, 0xB657F9DD,
    0xFFDC8A9F, 0x8121DA71, 0x8B823ECB, 0x885D05F5, 0x4E20CD47, 0x5A9AD5D9, 0x512C0C03,
    0xEA857CCD, 0x4CC1D30F, 0x8891A8A1, 0xA6B7AADB,
};

} // namespace

RandomTt800State* Random_Tt800Create(uint32_t seed) {
   RandomTt800State* state = static_cast<RandomTt800State*>(malloc(sizeof *state));
   if (state == nullptr) {
      return nullptr;
   }
   for (int k = 0; k < 25; k++) {
      state->x[k] = kTt800Seeds[k] ^ seed;
   }
   state->i = 24;
   state->j = 6;
   return state;
}

uint32_t Random_Tt800Next(RandomTt800State* state) {
   state->i = (state->i + 1) % 25;
   state->j = (state->j + 1) % 25;
   uint32_t xi = state->x[state->i];
   uint32_t y = state->x[state->j] ^ (xi >> 1);
   if (xi & 1) {
      y ^= 0x8EBFD028;
   }
   state->x[state->i] = y;

   y ^= (y << 7) & 0x2B5B2500;
   y ^= (y << 15) & 0xDB8B0000;
   return y ^ (y >> 16);
}
