// SHA-1 over byte streams; words are read and written big-endian whatever the host order.
#include "lib/uuid/sha1.h"

#include <cstring>

namespace {

inline uint32_t Rol(uint32_t value, int bits) {
   return (value << bits) | (value >> (32 - bits));
}

inline uint32_t LoadBigEndian(const unsigned char* p) {
   return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Clears memory in a way the compiler may not drop as a dead store.
void Wipe(void* p, size_t n) {
   volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
   while (n--)
      *v++ = 0;
}

} // namespace

void SHA1Transform(uint32_t state[5], const unsigned char buffer[64]) {
   uint32_t w[80];
   for (int i = 0; i < 16; ++i)
      w[i] = LoadBigEndian(buffer + 4 * i);
   for (int i = 16; i < 80; ++i)
      w[i] = Rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);

   uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
   for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      if (i < 20) {
         f = (b & c) | (~b & d);
         k = 0x5A827999;
      } else if (i < 40) {
         f = b ^ c ^ d;
         k = 0x6ED9EBA1;
      } else if (i < 60) {
         f = (b & c) | (b & d) | (c & d);
         k = 0x8F1BBCDC;
      } else {
         f = b ^ c ^ d;
         k = 0xCA62C1D6;
      }
      uint32_t t = Rol(a, 5) + f + e + k + w[i];
      e = d;
      d = c;
      c = Rol(b, 30);
      b = a;
      a = t;
   }
   state[0] += a;
   state[1] += b;
   state[2] += c;
   state[3] += d;
   state[4] += e;
   Wipe(w, sizeof w);
}

void SHA1Init(SHA1_CTX* context) {
   context->state[0] = 0x67452301;
   context->state[1] = 0xEFCDAB89;
   context->state[2] = 0x98BADCFE;
   context->state[3] = 0x10325476;
   context->state[4] = 0xC3D2E1F0;
   context->count[0] = context->count[1] = 0;
}

void SHA1Update(SHA1_CTX* context, const unsigned char* data, size_t len) {
   size_t used = (context->count[0] >> 3) & 63;
   uint64_t bits = (uint64_t(context->count[1]) << 32 | context->count[0]) + uint64_t(len) * 8;
   context->count[0] = static_cast<uint32_t>(bits);
   context->count[1] = static_cast<uint32_t>(bits >> 32);

   size_t i = 0;
   if (used + len >= 64) {
      i = 64 - used;
      std::memcpy(context->buffer + used, data, i);
      SHA1Transform(context->state, context->buffer);
      for (; i + 63 < len; i += 64)
         SHA1Transform(context->state, data + i);
      used = 0;
   }
   std::memcpy(context->buffer + used, data + i, len - i);
}

void SHA1Final(unsigned char digest[SHA1_HASH_LEN], SHA1_CTX* context) {
   unsigned char length[8];
   for (int i = 0; i < 8; ++i) {
      uint32_t word = context->count[i < 4 ? 1 : 0];
      length[i] = static_cast<unsigned char>(word >> ((3 - (i & 3)) * 8));
   }
   static const unsigned char kPad = 0x80;
   static const unsigned char kZero = 0;
   SHA1Update(context, &kPad, 1);
   while ((context->count[0] & 511) != 448)
      SHA1Update(context, &kZero, 1);
   SHA1Update(context, length, 8);
   for (int i = 0; i < SHA1_HASH_LEN; ++i) {
      digest[i] = static_cast<unsigned char>(context->state[i >> 2] >> ((3 - (i & 3)) * 8));
   }
   Wipe(context, sizeof *context);
}
