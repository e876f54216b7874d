// UTF-8 decoding and validity tests, and conversion to and from arrays of code points.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/misc/util.h"
#include "lib/unicode/codeset.h"
#include "lib/unicode/codesetInt.h"

namespace {

// Byte classes of the validity automaton.
enum Utf8Class : uint8_t {
   ASCII_BYTE, // 00-7F
   CONT_80_8F, // continuation bytes, split where leads restrict their first follower
   CONT_90_9F,
   CONT_A0_BF,
   NEVER,   // C0, C1, F5-FF
   LEAD2,   // C2-DF
   LEAD_E0, // E0: no overlong three-byte forms
   LEAD3,   // E1-EC, EE-EF
   LEAD_ED, // ED: no surrogates
   LEAD_F0, // F0: no overlong four-byte forms
   LEAD4,   // F1-F3
   LEAD_F4, // F4: nothing above U+10FFFF
   CLASS_COUNT
};

// Automaton states; ACCEPT is the only final state.
enum Utf8State : uint8_t {
   ACCEPT,
   REJECT,
   NEED1, // one continuation byte to go
   NEED2,
   AFTER_E0, // A0-BF, then one more
   AFTER_ED, // 80-9F, then one more
   AFTER_F0, // 90-BF, then two more
   NEED3,
   AFTER_F4, // 80-8F, then two more
   STATE_COUNT
};

constexpr std::array<uint8_t, 256> BuildClasses() {
   std::array<uint8_t, 256> classes{};
   for (int b = 0; b < 256; b++) {
      classes[b] = b < 0x80    ? ASCII_BYTE
                   : b < 0x90  ? CONT_80_8F
                   : b < 0xA0  ? CONT_90_9F
                   : b < 0xC0  ? CONT_A0_BF
                   : b < 0xC2  ? NEVER
                   : b < 0xE0  ? LEAD2
                   : b == 0xE0 ? LEAD_E0
                   : b == 0xED ? LEAD_ED
                   : b < 0xF0  ? LEAD3
                   : b == 0xF0 ? LEAD_F0
                   : b < 0xF4  ? LEAD4
                   : b == 0xF4 ? LEAD_F4
                               : NEVER;
   }
   return classes;
}

constexpr std::array<uint8_t, 256> utf8Classes = BuildClasses();

constexpr uint8_t R = REJECT;
// clang-format off
constexpr uint8_t utf8Transitions[STATE_COUNT][CLASS_COUNT] = {
   //             ASCII   80-8F   90-9F   A0-BF   NEVER  LEAD2  E0        LEAD3  ED        F0        LEAD4  F4
   /* ACCEPT   */ {ACCEPT, R,      R,      R,      R,     NEED1, AFTER_E0, NEED2, AFTER_ED, AFTER_F0, NEED3, AFTER_F4},
   /* REJECT   */ {R,      R,      R,      R,      R,     R,     R,        R,     R,        R,        R,     R},
   /* NEED1    */ {R,      ACCEPT, ACCEPT, ACCEPT, R,     R,     R,        R,     R,        R,        R,     R},
   /* NEED2    */ {R,      NEED1,  NEED1,  NEED1,  R,     R,     R,        R,     R,        R,        R,     R},
   /* AFTER_E0 */ {R,      R,      R,      NEED1,  R,     R,     R,        R,     R,        R,        R,     R},
   /* AFTER_ED */ {R,      NEED1,  NEED1,  R,      R,     R,     R,        R,     R,        R,        R,     R},
   /* AFTER_F0 */ {R,      R,      NEED2,  NEED2,  R,     R,     R,        R,     R,        R,        R,     R},
   /* NEED3    */ {R,      NEED2,  NEED2,  NEED2,  R,     R,     R,        R,     R,        R,        R,     R},
   /* AFTER_F4 */ {R,      NEED2,  R,      R,      R,     R,     R,        R,     R,        R,        R,     R},
};
// clang-format on

} // namespace

int CodeSet_GetUtf8(const char* string, const char* end, uint32_t* uchar) {
   if (string >= end) {
      return 0;
   }
   const auto* p = reinterpret_cast<const uint8_t*>(string);
   uint32_t value = p[0];
   if (value < 0x80) {
      if (uchar != nullptr) {
         *uchar = value;
      }
      return 1;
   }
   if (value < 0xC2 || value > 0xF4) {
      return 0;
   }
   int length = value < 0xE0 ? 2 : value < 0xF0 ? 3 : 4;
   if (end - string < length) {
      return 0;
   }
   value &= 0x7Fu >> length;
   for (int i = 1; i < length; i++) {
      if ((p[i] & 0xC0) != 0x80) {
         return 0;
      }
      value = value << 6 | (p[i] & 0x3F);
   }
   if ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000)) {
      return 0;
   }
   if (uchar != nullptr) {
      *uchar = value;
   }
   return length;
}

bool CodeSet_IsValidUTF8(const char* bytes, size_t size) {
   const auto* p = reinterpret_cast<const uint8_t*>(bytes);
   uint8_t state = ACCEPT;
   for (size_t i = 0; i < size && state != REJECT; i++) {
      state = utf8Transitions[state][utf8Classes[p[i]]];
   }
   return state == ACCEPT;
}

bool CodeSet_IsStringValidUTF8(const char* string) {
   return CodeSet_IsValidUTF8(string, strlen(string));
}

ssize_t CodeSet_LengthInCodePoints(const char* utf8) {
   const char* end = utf8 + strlen(utf8);
   ssize_t count = 0;
   for (const char* p = utf8; p < end; count++) {
      int used = CodeSet_GetUtf8(p, end, nullptr);
      if (used == 0) {
         return -1;
      }
      p += used;
   }
   return count;
}

bool CodeSet_UTF8ToUTF32(const char* utf8, uint32_t** utf32) {
   *utf32 = nullptr;
   if (utf8 == nullptr) {
      return true;
   }
   size_t length = strlen(utf8);
   if (!CodeSet_IsValidUTF8(utf8, length)) {
      return false;
   }
   size_t count = 0;
   for (size_t i = 0; i < length; i++) {
      count += (static_cast<uint8_t>(utf8[i]) & 0xC0) != 0x80;
   }
   auto* out = static_cast<uint32_t*>(Util_SafeMalloc((count + 1) * sizeof(uint32_t)));
   const char* end = utf8 + length;
   size_t n = 0;
   for (const char* p = utf8; p < end; n++) {
      p += CodeSet_GetUtf8(p, end, &out[n]);
   }
   out[n] = 0;
   *utf32 = out;
   return true;
}

bool CodeSet_UTF32ToUTF8(const uint32_t* utf32, char** utf8) {
   *utf8 = nullptr;
   if (utf32 == nullptr) {
      return true;
   }
   size_t count = 0;
   while (utf32[count] != 0) {
      if (utf32[count] > 0x10FFFF) {
         return false;
      }
      count++;
   }
   auto* out = static_cast<char*>(Util_SafeMalloc(count * 4 + 1));
   char* next = out;
   for (size_t i = 0; i < count; i++) {
      next += CodeSetEncodeUtf8(utf32[i], next);
   }
   *next = '\0';
   *utf8 = out;
   return true;
}
