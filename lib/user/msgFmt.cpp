// Reading the arguments of a message format and formatting with arguments already read.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "lib/log/err.h"
#include "lib/misc/dynbuf.h"
#include "lib/string/str.h"
#include "lib/user/msg.h"

namespace {

// Length modifiers after normalisation: ll, q, L and I64 are one 64-bit kind, I and Z one
// size kind, I32 none.
enum : char {
   kModNone = 0,
   kModChar = 'H', // hh
   kMod64 = 'L',
   kModSize = 'Z',
};

struct Spec {
   const char* posText; // digits of "n$", posLength 0 when none
   size_t posLength;
   const char* typeText; // flags through the conversion letter
   size_t typeLength;
   int position; // 1-based; 0 when the format gave none
   bool leftAlign;
   int width;     // -1 when none
   int precision; // -1 when none
   char modifier;
   char conversion;
};

enum ScanResult { kScanLiteral, kScanPercent, kScanSpec, kScanEnd, kScanBadFormat };

bool IsDigit(char c) {
   return c >= '0' && c <= '9';
}

// Reads decimal digits at p; false when they overflow an int.
bool ReadNumber(const char*& p, int* out) {
   long long n = 0;
   while (IsDigit(*p)) {
      n = n * 10 + (*p++ - '0');
      if (n > INT_MAX) {
         return false;
      }
   }
   *out = static_cast<int>(n);
   return true;
}

void ReadModifier(const char*& p, char* modifier) {
   switch (*p) {
   case 'h':
      if (p[1] == 'h') {
         *modifier = kModChar;
         p += 2;
      } else {
         *modifier = 'h';
         p++;
      }
      return;
   case 'l':
      if (p[1] == 'l') {
         *modifier = kMod64;
         p += 2;
      } else {
         *modifier = 'l';
         p++;
      }
      return;
   case 'q':
   case 'L':
      *modifier = kMod64;
      p++;
      return;
   case 'I':
      if (p[1] == '6' && p[2] == '4') {
         *modifier = kMod64;
         p += 3;
      } else if (p[1] == '3' && p[2] == '2') {
         *modifier = kModNone;
         p += 3;
      } else {
         *modifier = kModSize;
         p++;
      }
      return;
   case 'Z':
      *modifier = kModSize;
      p++;
      return;
   case 'j':
   case 't':
   case 'z':
      *modifier = *p++;
      return;
   default:
      *modifier = kModNone;
   }
}

// One step through the format: a run of literal text (up to the next "%"), "%%", or one
// conversion directive. p is left after what was read.
ScanResult ScanNext(const char*& p, const char** literal, size_t* literalLength, Spec* spec) {
   if (*p == '\0') {
      return kScanEnd;
   }
   if (*p != '%') {
      const char* start = p;
      while (*p != '\0' && *p != '%') {
         p++;
      }
      *literal = start;
      *literalLength = p - start;
      return kScanLiteral;
   }
   p++;
   if (*p == '%') {
      p++;
      return kScanPercent;
   }

   *spec = Spec();
   spec->width = -1;
   spec->precision = -1;

   const char* digits = p;
   while (IsDigit(*p)) {
      p++;
   }
   if (p > digits && *p == '$') {
      const char* q = digits;
      if (!ReadNumber(q, &spec->position) || spec->position < 1) {
         return kScanBadFormat;
      }
      spec->posText = digits;
      spec->posLength = p - digits;
      p++;
   } else {
      p = digits;
   }

   spec->typeText = p;
   while (*p == ' ' || *p == '#' || *p == '\'' || *p == '+' || *p == '-' || *p == '0') {
      spec->leftAlign |= *p == '-';
      p++;
   }
   if (IsDigit(*p) && !ReadNumber(p, &spec->width)) {
      return kScanBadFormat;
   }
   if (*p == '.') {
      p++;
      spec->precision = 0;
      if (!ReadNumber(p, &spec->precision)) {
         return kScanBadFormat;
      }
   }
   ReadModifier(p, &spec->modifier);
   if (*p == '\0' || *p == '*') {
      return kScanBadFormat;
   }
   spec->conversion = *p++;
   spec->typeLength = p - spec->typeText;
   return kScanSpec;
}

// Either every conversion of a format has a position or none has.
bool AssignPosition(Spec* spec, int* count, int* explicitPositions) {
   int hasPosition = spec->position != 0;
   if (*explicitPositions == -1) {
      *explicitPositions = hasPosition;
   } else if (*explicitPositions != hasPosition) {
      return false;
   }
   ++*count;
   if (!hasPosition) {
      spec->position = *count;
   }
   return true;
}

bool IsIntegerConversion(char c) {
   return strchr("diouxX", c) != nullptr;
}

bool IsFloatConversion(char c) {
   return strchr("eEfFgGaA", c) != nullptr;
}

// 64-bit when the modifier names a 64-bit kind; long, size_t and ptrdiff_t are 64-bit here.
bool IsWideInteger(char modifier) {
   return modifier == kMod64 || modifier == 'j' || modifier == 'l' || modifier == 'z' ||
          modifier == kModSize || modifier == 't';
}

// The argument type of a directive, or 0 with *error set.
int ArgType(const Spec& spec, char** error) {
   char c = spec.conversion;
   char m = spec.modifier;
   if (IsIntegerConversion(c)) {
      return IsWideInteger(m) ? MSGFMT_ARG_INT64 : MSGFMT_ARG_INT32;
   }
   if (c == 'c' || c == 'C') {
      return MSGFMT_ARG_INT32;
   }
   if (c == 'p') {
      return MSGFMT_ARG_PTR;
   }
   if (IsFloatConversion(c)) {
      if (m == 'j' || m == kMod64) {
         *error = Str_Asprintf(
             nullptr, "MsgFmtGetArg1: %%%c%c not supported, pos \"%.*s\", type \"%.*s\"", m, c,
             (int)spec.posLength, spec.posText, (int)spec.typeLength, spec.typeText);
         return 0;
      }
      return MSGFMT_ARG_FLOAT64;
   }
   if (c == 's') {
      return m == 'l' || m == 'j' || m == kMod64 ? MSGFMT_ARG_STRING32 : MSGFMT_ARG_STRING8;
   }
   if (c == 'S') {
      return MSGFMT_ARG_STRING32;
   }
   if (c == 'n') {
      *error =
          Str_Asprintf(nullptr, "MsgFmtGetArg1: %%n not supported, pos \"%.*s\", type \"%.*s\"",
                       (int)spec.posLength, spec.posText, (int)spec.typeLength, spec.typeText);
      return 0;
   }
   *error = Str_Asprintf(nullptr, "MsgFmtGetArg1: %%%c not understood, pos \"%.*s\", type \"%.*s\"",
                         c, (int)spec.posLength, spec.posText, (int)spec.typeLength, spec.typeText);
   return 0;
}

// What a position needs: its type, and how much of a string it shows.
struct Slot {
   int type;
   int precision; // -1: the whole string
};

void FreeString(MsgFmt_Arg& arg) {
   if (arg.type == MSGFMT_ARG_STRING8 || arg.type == MSGFMT_ARG_ERRNO) {
      free(arg.v.string8);
   } else if (arg.type == MSGFMT_ARG_STRING32) {
      free(arg.v.string32);
   }
}

char* CopyBytes(const char* s, int precision) {
   size_t n = precision < 0 ? strlen(s) : Str_Strlen(s, precision);
   char* copy = static_cast<char*>(malloc(n + 1));
   if (copy != nullptr) {
      memcpy(copy, s, n);
      copy[n] = '\0';
   }
   return copy;
}

wchar_t* CopyWide(const wchar_t* s, int precision) {
   size_t n = 0;
   while (s[n] != L'\0' && (precision < 0 || n < static_cast<size_t>(precision))) {
      n++;
   }
   wchar_t* copy = static_cast<wchar_t*>(malloc((n + 1) * sizeof *copy));
   if (copy != nullptr) {
      wmemcpy(copy, s, n);
      copy[n] = L'\0';
   }
   return copy;
}

// Reads every argument in position order; false when memory runs out.
bool ReadArgs(va_list va, const Slot* slots, int count, MsgFmt_Arg* args) {
   for (int i = 0; i < count; i++) {
      MsgFmt_Arg& arg = args[i];
      arg.type = slots[i].type;
      switch (arg.type) {
      case MSGFMT_ARG_INT32:
         arg.v.signed32 = va_arg(va, int32_t);
         break;
      case MSGFMT_ARG_INT64:
         arg.v.signed64 = va_arg(va, int64_t);
         break;
      case MSGFMT_ARG_PTR:
         arg.v.ptr = va_arg(va, void*);
         break;
      case MSGFMT_ARG_FLOAT64:
         arg.v.float64 = va_arg(va, double);
         break;
      case MSGFMT_ARG_STRING8: {
         const char* s = va_arg(va, const char*);
         arg.v.string8 = nullptr;
         if (s == nullptr) {
            break;
         }
         int number = Err_String2Errno(s);
         if (number != -1) {
            arg.type = MSGFMT_ARG_ERRNO;
            arg.errorNumber = number;
         }
         arg.v.string8 = CopyBytes(s, slots[i].precision);
         if (arg.v.string8 == nullptr) {
            return false;
         }
         break;
      }
      case MSGFMT_ARG_STRING32: {
         const wchar_t* s = va_arg(va, const wchar_t*);
         arg.v.string32 = nullptr;
         if (s == nullptr) {
            break;
         }
         arg.v.string32 = CopyWide(s, slots[i].precision);
         if (arg.v.string32 == nullptr) {
            return false;
         }
         break;
      }
      }
   }
   return true;
}

// Collects the type of every position of the format; false with *error set.
bool CollectSlots(const char* format, Slot** slotsOut, int* countOut, char** error) {
   Slot* slots = nullptr;
   int count = 0;
   int conversions = 0;
   int explicitPositions = -1;
   const char* p = format;
   const char* literal;
   size_t literalLength;
   Spec spec;

   for (;;) {
      ScanResult r = ScanNext(p, &literal, &literalLength, &spec);
      if (r == kScanEnd) {
         break;
      }
      if (r == kScanLiteral || r == kScanPercent) {
         continue;
      }
      if (r == kScanBadFormat || !AssignPosition(&spec, &conversions, &explicitPositions)) {
         *error = Str_Asprintf(nullptr, "MsgFmt_GetArgs: error in format string");
         free(slots);
         return false;
      }
      int type = ArgType(spec, error);
      if (type == 0) {
         free(slots);
         return false;
      }
      int index = spec.position - 1;
      if (index >= count) {
         Slot* grown = static_cast<Slot*>(realloc(slots, (index + 1) * sizeof *slots));
         if (grown == nullptr) {
            *error = Str_Asprintf(nullptr, "MsgFmtGetArg1: out of memory at arg %d", spec.position);
            free(slots);
            return false;
         }
         slots = grown;
         for (int i = count; i <= index; i++) {
            slots[i] = Slot{MSGFMT_ARG_INVALID, -1};
         }
         count = index + 1;
      }
      Slot& slot = slots[index];
      if (slot.type == MSGFMT_ARG_INVALID) {
         slot = Slot{type, spec.precision};
      } else if (slot.type != type) {
         *error = Str_Asprintf(nullptr,
                               "MsgFmtGetArg1: incompatible specifiers for argument %d, old type "
                               "%d, new type %d, pos \"%.*s\", type \"%.*s\"",
                               spec.position, slot.type, type, (int)spec.posLength, spec.posText,
                               (int)spec.typeLength, spec.typeText);
         free(slots);
         return false;
      } else if (slot.precision >= 0) {
         // A string shown whole anywhere must be copied whole.
         slot.precision = spec.precision < 0 ? -1 : std::max(slot.precision, spec.precision);
      }
   }

   for (int i = 0; i < count; i++) {
      if (slots[i].type == MSGFMT_ARG_INVALID) {
         *error = Str_Asprintf(nullptr, "MsgFmt_GetArgs: gap in arguments at position %d", i + 1);
         free(slots);
         return false;
      }
   }
   *slotsOut = slots;
   *countOut = count;
   return true;
}

// A byte string padded to the field width; a catalogue text shows only its text.
bool AppendString(DynBuf* out, const Spec& spec, const char* s) {
   if (s == nullptr) {
      s = "(null)";
   } else if (MsgHasMsgId(s)) {
      s = strchr(s, ')') + 1;
   }
   size_t n = spec.precision < 0 ? strlen(s) : Str_Strlen(s, spec.precision);
   size_t pad = spec.width > 0 && static_cast<size_t>(spec.width) > n ? spec.width - n : 0;
   for (; !spec.leftAlign && pad > 0; pad--) {
      if (!DynBuf_Append(out, " ", 1)) {
         return false;
      }
   }
   if (!DynBuf_Append(out, s, n)) {
      return false;
   }
   for (; pad > 0; pad--) {
      if (!DynBuf_Append(out, " ", 1)) {
         return false;
      }
   }
   return true;
}

// Formats one conversion with the string engine, handing it the value as the C type that its
// length modifier names.
char* FormatOne(const Spec& spec, const MsgFmt_Arg& arg, size_t* n) {
   char conversion[64];
   if (spec.typeLength + 2 > sizeof conversion) {
      return nullptr;
   }
   conversion[0] = '%';
   memcpy(conversion + 1, spec.typeText, spec.typeLength);
   conversion[spec.typeLength + 1] = '\0';

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
   switch (arg.type) {
   case MSGFMT_ARG_INT32:
      return Str_Asprintf(n, conversion, arg.v.signed32);
   case MSGFMT_ARG_INT64:
      switch (spec.modifier) {
      case 'l':
         return Str_Asprintf(n, conversion, static_cast<long>(arg.v.signed64));
      case 'z':
      case kModSize:
         return Str_Asprintf(n, conversion, static_cast<size_t>(arg.v.signed64));
      case 't':
         return Str_Asprintf(n, conversion, static_cast<ptrdiff_t>(arg.v.signed64));
      case 'j':
         return Str_Asprintf(n, conversion, static_cast<intmax_t>(arg.v.signed64));
      default:
         return Str_Asprintf(n, conversion, static_cast<long long>(arg.v.signed64));
      }
   case MSGFMT_ARG_PTR:
      return Str_Asprintf(n, conversion, arg.v.ptr);
   case MSGFMT_ARG_FLOAT64:
      return Str_Asprintf(n, conversion, arg.v.float64);
   case MSGFMT_ARG_STRING32:
      return Str_Asprintf(n, conversion, arg.v.string32);
   default:
      return nullptr;
   }
#pragma GCC diagnostic pop
}

bool Compatible(int wanted, int have) {
   return wanted == have || (wanted == MSGFMT_ARG_STRING8 && have == MSGFMT_ARG_ERRNO);
}

} // namespace

bool MsgFmt_GetArgs(const char* format, va_list va, MsgFmt_Arg** args, int* numArgs, char** error) {
   *args = nullptr;
   *numArgs = 0;
   *error = nullptr;

   Slot* slots = nullptr;
   int count = 0;
   if (!CollectSlots(format, &slots, &count, error)) {
      return false;
   }
   MsgFmt_Arg* read = nullptr;
   if (count > 0) {
      read = static_cast<MsgFmt_Arg*>(calloc(count, sizeof *read));
      va_list copy;
      va_copy(copy, va);
      bool ok = read != nullptr && ReadArgs(copy, slots, count, read);
      va_end(copy);
      if (!ok) {
         if (read != nullptr) {
            MsgFmt_FreeArgs(read, count);
         }
         free(slots);
         *error = Str_Asprintf(nullptr, "MsgFmt_GetArgs: out of memory");
         return false;
      }
   }
   free(slots);
   *args = read;
   *numArgs = count;
   return true;
}

void MsgFmt_FreeArgs(MsgFmt_Arg* args, int numArgs) {
   for (int i = 0; i < numArgs; i++) {
      FreeString(args[i]);
   }
   free(args);
}

char* MsgFmt_Asprintf(size_t* length, const char* format, const MsgFmt_Arg* args, int numArgs) {
   DynBuf out;
   DynBuf_Init(&out);
   int conversions = 0;
   int explicitPositions = -1;
   const char* p = format;
   const char* literal;
   size_t literalLength;
   Spec spec;
   bool ok = true;

   while (ok) {
      ScanResult r = ScanNext(p, &literal, &literalLength, &spec);
      if (r == kScanEnd) {
         break;
      }
      if (r == kScanLiteral) {
         ok = DynBuf_Append(&out, literal, literalLength);
         continue;
      }
      if (r == kScanPercent) {
         ok = DynBuf_Append(&out, "%", 1);
         continue;
      }
      char* error = nullptr;
      int type;
      if (r == kScanBadFormat || !AssignPosition(&spec, &conversions, &explicitPositions) ||
          spec.position > numArgs || (type = ArgType(spec, &error)) == 0 ||
          !Compatible(type, args[spec.position - 1].type)) {
         free(error);
         ok = false;
         break;
      }
      const MsgFmt_Arg& arg = args[spec.position - 1];
      if (type == MSGFMT_ARG_STRING8) {
         ok = AppendString(&out, spec, arg.v.string8);
         continue;
      }
      size_t n = 0;
      char* piece = FormatOne(spec, arg, &n);
      ok = piece != nullptr && DynBuf_Append(&out, piece, n);
      free(piece);
   }

   if (!ok || !DynBuf_Append(&out, "", 1)) {
      DynBuf_Destroy(&out);
      return nullptr;
   }
   if (length != nullptr) {
      *length = out.size - 1;
   }
   return static_cast<char*>(DynBuf_Detach(&out));
}
