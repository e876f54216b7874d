// Conversion between named code sets through the C library's iconv.
#include <cerrno>
#include <cstdlib>
#include <iconv.h>
#include <string>

#include "lib/log/panic.h"
#include "lib/unicode/codeset.h"
#include "lib/unicode/codesetInt.h"

namespace {

constexpr size_t MIN_ROOM = 4;

iconv_t OpenConverter(const char* codeIn, const char* codeOut, unsigned int flags) {
   if (flags != CODESET_STRICT) {
      std::string translit = std::string(codeOut) + "//TRANSLIT";
      iconv_t cd = iconv_open(translit.c_str(), codeIn);
      if (cd != reinterpret_cast<iconv_t>(-1)) {
         return cd;
      }
   }
   return iconv_open(codeOut, codeIn);
}

// One iconv call into the free space; a null input asks a stateful encoder for the bytes
// that return it to its initial state. Returns iconv's result and counts what it wrote.
size_t ConvertOnce(iconv_t cd, char** in, size_t* inLeft, DynBuf* out, size_t* written) {
   char* next = out->data + out->size;
   size_t room = out->allocated - out->size;
   size_t result = iconv(cd, in, inLeft, &next, &room);
   *written = static_cast<size_t>(next - (out->data + out->size));
   out->size += *written;
   return result;
}

// Ensures room for the next call. After a call that filled nothing because the free space
// was too small for one output unit, the buffer must grow by more than the minimum.
bool MakeRoom(DynBuf* out, bool mustGrow) {
   if (!mustGrow) {
      return CodeSetReserve(out, MIN_ROOM);
   }
   size_t wanted = out->allocated - out->size + 1;
   return CodeSetReserve(out, wanted < MIN_ROOM ? MIN_ROOM : wanted);
}

bool Convert(iconv_t cd, const void* bufIn, size_t sizeIn, unsigned int flags, DynBuf* out) {
   char* in = static_cast<char*>(const_cast<void*>(bufIn));
   size_t inLeft = sizeIn;
   bool mustGrow = false;
   while (inLeft > 0) {
      if (!MakeRoom(out, mustGrow)) {
         return false;
      }
      size_t written;
      size_t result = ConvertOnce(cd, &in, &inLeft, out, &written);
      mustGrow = false;
      if (inLeft == 0 || written > 0) {
         continue;
      }
      if (result != static_cast<size_t>(-1)) {
         return false;
      }
      if (errno == EILSEQ && flags != CODESET_STRICT) {
         break;
      }
      if (errno != E2BIG) {
         return false;
      }
      mustGrow = true;
   }
   // A stateful encoder (ISO-2022-JP, for one) must end in its initial shift state.
   for (;;) {
      if (!MakeRoom(out, mustGrow)) {
         return false;
      }
      size_t written;
      if (ConvertOnce(cd, nullptr, nullptr, out, &written) != static_cast<size_t>(-1)) {
         return true;
      }
      if (errno != E2BIG) {
         return false;
      }
      mustGrow = written == 0;
   }
}

} // namespace

bool CodeSet_GenericToGeneric(const char* codeIn, const void* bufIn, size_t sizeIn,
                              const char* codeOut, unsigned int flags, char** bufOut,
                              size_t* sizeOut) {
   iconv_t cd = OpenConverter(codeIn, codeOut, flags);
   if (cd == reinterpret_cast<iconv_t>(-1)) {
      return false;
   }
   DynBuf out;
   DynBuf_Init(&out);
   bool converted = Convert(cd, bufIn, sizeIn, flags, &out);
   if (iconv_close(cd) != 0 || !converted) {
      DynBuf_Destroy(&out);
      return false;
   }
   return CodeSetFinish(&out, bufOut, sizeOut);
}

bool CodeSet_Utf8ToCurrent(const char* bufIn, size_t sizeIn, char** bufOut, size_t* sizeOut) {
   return CodeSet_GenericToGeneric("UTF-8", bufIn, sizeIn, CodeSet_GetCurrentCodeSet(),
                                   CODESET_STRICT, bufOut, sizeOut);
}

bool CodeSet_CurrentToUtf8(const char* bufIn, size_t sizeIn, char** bufOut, size_t* sizeOut) {
   return CodeSet_GenericToGeneric(CodeSet_GetCurrentCodeSet(), bufIn, sizeIn, "UTF-8",
                                   CODESET_STRICT, bufOut, sizeOut);
}

bool CodeSet_Validate(const char* buf, ssize_t size, const char* code) {
   VERIFY(size >= 0);
   if (size == 0) {
      // Empty text is valid only in a set the converter knows, or a later conversion of it
      // would fail where this answered true.
      iconv_t cd = OpenConverter(code, "UTF-8", CODESET_STRICT);
      if (cd == reinterpret_cast<iconv_t>(-1)) {
         return false;
      }
      iconv_close(cd);
      return true;
   }
   char* out;
   size_t outSize;
   if (!CodeSet_GenericToGeneric(code, buf, static_cast<size_t>(size), "UTF-8", CODESET_STRICT,
                                 &out, &outSize)) {
      return false;
   }
   free(out);
   return true;
}
