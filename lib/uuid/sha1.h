// SHA-1 message digest (FIPS 180-1), used to derive host-unique identifiers.
#pragma once

#include <cstddef>
#include <cstdint>

enum { SHA1_HASH_LEN = 20 };

struct SHA1_CTX {
   uint32_t state[5];
   uint32_t count[2]; // message length in bits, low word first
   unsigned char buffer[64];
};

void SHA1Init(SHA1_CTX* context);
void SHA1Update(SHA1_CTX* context, const unsigned char* data, size_t len);
// Writes the digest big-endian and wipes the context.
void SHA1Final(unsigned char digest[SHA1_HASH_LEN], SHA1_CTX* context);
// Mixes one 64-byte block into the chaining words.
void SHA1Transform(uint32_t state[5], const unsigned char buffer[64]);
