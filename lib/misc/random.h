// Pseudo-random generators and the cryptographic random source.
#pragma once

#include <cstddef>
#include <cstdint>

// Fills the buffer from the system's cryptographic source; false (logged) on failure.
bool Random_Crypto(size_t size, void* buffer);

// One PCG32 step. The state's own address selects its stream, so a state must not move
// between steps. Not locked: the owner serialises access.
uint32_t Random_Pcg32Next(uint64_t* state);

// One Park-Miller minimal-standard step: seed * 16807 mod (2^31 - 1); a seed of 0 gives 1.
// The caller stores the result as the next seed.
int32_t Random_ParkMillerNext(int32_t seed);

// TT800 generator state; one heap block, released with free(). Not locked.
struct RandomTt800State {
   uint32_t x[25];
   int i;
   int j;
};

// New TT800 generator seeded with the seed, or null when out of memory.
RandomTt800State* Random_Tt800Create(uint32_t seed);
uint32_t Random_Tt800Next(RandomTt800State* state);
