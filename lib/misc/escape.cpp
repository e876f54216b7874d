// Escaping of chosen bytes as an escape text plus two hexadecimal digits, and back.
#include "lib/misc/escape.h"

#include <cstring>

#include "lib/misc/dynbuf.h"

namespace {

int HexValue(unsigned char c) {
   if (c >= '0' && c <= '9') {
      return c - '0';
   }
   if (c >= 'a' && c <= 'f') {
      return c - 'a' + 10;
   }
   if (c >= 'A' && c <= 'F') {
      return c - 'A' + 10;
   }
   return -1;
}

// NUL-terminates the buffer and hands its text out; frees it on failure.
char* Finish(DynBuf* b, bool ok, size_t* sizeOut) {
   if (!ok || !DynBuf_Append(b, "", 1)) {
      DynBuf_Destroy(b);
      return nullptr;
   }
   if (sizeOut != nullptr) {
      *sizeOut = b->size - 1;
   }
   return static_cast<char*>(DynBuf_Detach(b));
}

} // namespace

char* Escape_Do(const char* escStr, const int* bytesToEsc, const void* bufIn, size_t sizeIn,
                size_t* sizeOut) {
   static const char kHex[] = "0123456789ABCDEF";
   const unsigned char* in = static_cast<const unsigned char*>(bufIn);
   size_t escLength = strlen(escStr);
   DynBuf b;
   DynBuf_Init(&b);
   bool ok = true;
   size_t runStart = 0;
   for (size_t i = 0; ok && i < sizeIn; i++) {
      if (bytesToEsc[in[i]] == 0) {
         continue;
      }
      char hex[2] = {kHex[in[i] >> 4], kHex[in[i] & 0xF]};
      ok = DynBuf_Append(&b, in + runStart, i - runStart) && DynBuf_Append(&b, escStr, escLength) &&
           DynBuf_Append(&b, hex, 2);
      runStart = i + 1;
   }
   ok = ok && DynBuf_Append(&b, in + runStart, sizeIn - runStart);
   return Finish(&b, ok, sizeOut);
}

char* Escape_DoChar(char escChar, const int* bytesToEsc, const void* bufIn, size_t sizeIn,
                    size_t* sizeOut) {
   const char escStr[2] = {escChar, '\0'};
   return Escape_Do(escStr, bytesToEsc, bufIn, sizeIn, sizeOut);
}

char* Escape_Undo(char escChar, const void* bufIn, size_t sizeIn, size_t* sizeOut) {
   const unsigned char* in = static_cast<const unsigned char*>(bufIn);
   DynBuf b;
   DynBuf_Init(&b);
   bool ok = true;
   size_t runStart = 0; // start of the bytes not yet copied
   size_t i = 0;
   while (ok && i < sizeIn) {
      if (in[i] != static_cast<unsigned char>(escChar)) {
         i++;
         continue;
      }
      // A byte that breaks the sequence is kept and not looked at again.
      if (i + 1 >= sizeIn || HexValue(in[i + 1]) < 0) {
         i += 2;
         continue;
      }
      if (i + 2 >= sizeIn || HexValue(in[i + 2]) < 0) {
         i += 3;
         continue;
      }
      char byte = static_cast<char>(HexValue(in[i + 1]) << 4 | HexValue(in[i + 2]));
      ok = DynBuf_Append(&b, in + runStart, i - runStart) && DynBuf_Append(&b, &byte, 1);
      i += 3;
      runStart = i;
   }
   ok = ok && DynBuf_Append(&b, in + runStart, sizeIn - runStart);
   return Finish(&b, ok, sizeOut);
}
