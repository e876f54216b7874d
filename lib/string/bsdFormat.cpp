// The library's own printf engine: output batching, the directive loop and the
// conversions.
#include "lib/string/bsdFormat.h"

#include <langinfo.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "lib/misc/convertUtf.h"
#include "lib/string/bsdFormatArgs.h"
#include "lib/string/bsdFormatFloat.h"
#include "lib/string/bsdFormatGroup.h"
#include "lib/string/bsdFormatSpec.h"
#include "lib/string/utf8Boundary.h"

using namespace bsdfmt;

namespace {

// Formats a printf format and its arguments into the caller's buffer or a malloc'ed one and
// returns the length of the complete output. FormatAll splits the format at its percent signs,
// passes literal text to Put and has a Converter read the arguments and lay out the results
// through Emit. Put and Pad gather pointers to the bytes in the shared Output batch, and Flush
// copies them, growing an owned buffer as needed. Because the batch holds pointers, a Flush must
// come before the bytes go away. The total keeps counting after copying has stopped.
constexpr int kBatchSize = 8;
constexpr int kPadRun = 16;
constexpr char kBlanks[kPadRun + 1] = "                ";
constexpr char kZeroes[kPadRun + 1] = "0000000000000000";
constexpr char kNull[] = "(null)";

// The output buffer record. Pieces are gathered in a batch and copied together; at most
// capacity - used - 1 bytes are ever copied so that the NUL always fits.
struct Output {
   bool allocate; // the engine owns buf and grows it
   bool error;    // a reallocation failed
   char* buf;
   size_t capacity;
   size_t used;
   uint64_t total; // bytes of the complete output so far, copied or not
   struct Piece {
      // Borrowed: must stay readable and unchanged until the next Flush.
      const char* bytes;
      size_t length;
   } batch[kBatchSize];
   int pieces;
   size_t batchLength;
};

// Copies the pending pieces in order and empties the batch. After a failed reallocation it empties
// the batch without copying, so that callers can go on counting.
void Flush(Output& o) {
   if (o.pieces == 0) {
      return;
   }
   size_t need = o.used + o.batchLength + 1;
   if (o.allocate && !o.error && need > o.capacity) {
      // Rounds the need up to a multiple of the current capacity: with 64 bytes and a need of 71
      // the new size is 128. An owned buffer therefore must not start with capacity 0.
      size_t capacity = (need + o.capacity - 1) / o.capacity * o.capacity;
      char* grown = static_cast<char*>(realloc(o.buf, capacity));
      if (grown == nullptr) {
         o.error = true;
      } else {
         o.buf = grown;
         o.capacity = capacity;
      }
   }
   if (!o.error) {
      for (int i = 0; i < o.pieces; i++) {
         // Clips the piece that crosses the end of a fixed buffer: with capacity 8 and nothing
         // used, 7 of 11 bytes are copied. The subtraction cannot wrap, as Saturated keeps pieces
         // out of a buffer of size 0.
         size_t n = std::min(o.batch[i].length, o.capacity - o.used - 1);
         memcpy(o.buf + o.used, o.batch[i].bytes, n);
         o.used += n;
      }
   }
   o.pieces = 0;
   o.batchLength = 0;
}

// Nothing more can be copied: a fixed buffer is full or memory ran out. Output is then
// only counted.
inline bool Saturated(const Output& o) {
   // Pending bytes count as used, so the piece that crosses the end is still accepted and later
   // clipped by Flush, while those after it are turned away.
   return o.error || (!o.allocate && o.used + o.batchLength + 1 >= o.capacity);
}

inline void Push(Output& o, const char* bytes, size_t length) {
   o.batch[o.pieces] = {bytes, length};
   o.batchLength += length;
   if (++o.pieces == kBatchSize) {
      Flush(o);
   }
}

inline void Put(Output& o, const char* bytes, size_t length) {
   o.total += length;
   if (length != 0 && !Saturated(o)) {
      Push(o, bytes, length);
   }
}

// Splits the padding into pieces of at most 16 bytes, so 40 blanks become 16, 16 and 8. All of n
// is counted up front, because the loop ends early once output is saturated.
void Pad(Output& o, int64_t n, const char* run) {
   if (n <= 0) {
      return;
   }
   o.total += n;
   while (n > 0 && !Saturated(o)) {
      int k = static_cast<int>(std::min<int64_t>(n, kPadRun));
      Push(o, run, k);
      n -= k;
   }
}

// [blanks][sign][prefix][zeros to width][zeros to dprec][body][blanks], the printf layout.
void Emit(Output& o, unsigned flags, int width, const char* sign, const char* prefix, int dprec,
          const char* body, size_t size) {
   // 64 bits keep large widths and precisions from overflowing. For 42 with %+08d, real is 3 and
   // pad is 5, which gives +0000042.
   int64_t real = std::max<int64_t>(dprec, size) + (sign != nullptr) + (prefix ? 2 : 0);
   int64_t pad = width - real;
   if ((flags & (kFlagLeft | kFlagZero)) == 0) {
      Pad(o, pad, kBlanks);
   }
   if (sign != nullptr) {
      Put(o, sign, 1);
   }
   if (prefix != nullptr) {
      Put(o, prefix, 2);
   }
   // Left adjustment beats zero filling: with both flags these zeros are left out and blanks
   // follow the body.
   if ((flags & (kFlagLeft | kFlagZero)) == kFlagZero) {
      Pad(o, pad, kZeroes);
   }
   Pad(o, static_cast<int64_t>(dprec) - static_cast<int64_t>(size), kZeroes);
   Put(o, body, size);
   if (flags & kFlagLeft) {
      Pad(o, pad, kBlanks);
   }
}

// Writes backwards so that the text ends just before end, two digits a step: 12345 gives 45, then
// 23, then 1. Returns the first digit. The caller provides up to 20 bytes before end.
char* Decimal(uint64_t v, char* end) {
   static const char kPairs[] =
       "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
       "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
       "8081828384858687888990919293949596979899";
   while (v >= 100) {
      end -= 2;
      memcpy(end, kPairs + 2 * (v % 100), 2);
      v /= 100;
   }
   if (v >= 10) {
      end -= 2;
      memcpy(end, kPairs + 2 * v, 2);
   } else {
      *--end = static_cast<char>('0' + v);
   }
   return end;
}

char* Digits(uint64_t v, int base, bool upper, char* end) {
   if (base == 10) {
      return Decimal(v, end);
   }
   const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
   int shift = base == 16 ? 4 : 3;
   do {
      *--end = digits[v & (base - 1)];
      v >>= shift;
   } while (v != 0);
   return end;
}

// A plus flag wins over a space flag; null means that no sign takes up room in the width.
const char* SignOf(bool negative, unsigned flags) {
   if (negative) {
      return "-";
   }
   if (flags & kFlagPlus) {
      return "+";
   }
   return (flags & kFlagSpace) ? " " : nullptr;
}

// The conversions. Those that can fail return false when the whole call must fail; each
// flushes before it returns because the batch may point into its locals.
class Converter {
public:
   Converter(Output& o, const Locale& loc, ArgSource& args) : o_(o), loc_(loc), args_(args) {}

   bool Convert(const Spec& s);

private:
   void Integer(const Spec& s, const char* sign, uint64_t v, int base, bool upper, bool hexPrefix,
                bool group);
   bool Character(const Spec& s);
   bool String(const Spec& s);
   bool WideString(const Spec& s);
   bool Float(const Spec& s);
   void Count(const Spec& s);

   Output& o_;
   const Locale& loc_;
   ArgSource& args_;
   // The first 32 bytes take the plain digits and the rest the grouped ones, so that grouping
   // reads and writes separate areas.
   char number_[96];
};

void Converter::Integer(const Spec& s, const char* sign, uint64_t v, int base, bool upper,
                        bool hexPrefix, bool group) {
   unsigned flags = s.flags;
   int prec = s.prec;
   // An explicit precision switches off zero filling, so %08.3d of 5 gives five blanks and 005.
   if (prec >= 0) {
      flags &= ~kFlagZero;
   }
   char* end = number_ + 32;
   char* cp = end;
   if (v != 0 || prec != 0) {
      cp = Digits(v, base, upper, end);
   }
   // The alternate octal form starts with a 0: 8 gives 010. A zero already printed as 0 gets no
   // second one, and a zero left without digits by precision 0 becomes 0 again.
   if (base == 8 && (flags & kFlagAlt) && (cp == end || *cp != '0')) {
      *--cp = '0';
   }
   if (group && LocaleGroups(loc_)) {
      char* groupedEnd = number_ + sizeof number_;
      char* start = GroupDigits(cp, end - cp, groupedEnd, loc_);
      cp = start;
      end = groupedEnd;
   }
   const char* prefix = nullptr;
   if (hexPrefix && (flags & kFlagAlt) && v != 0) {
      prefix = upper ? "0X" : "0x";
   }
   Emit(o_, flags, s.width, sign, prefix, std::max(prec, 0), cp, end - cp);
   Flush(o_);
}

bool Converter::Character(const Spec& s) {
   char bytes[MB_LEN_MAX];
   size_t n = 1;
   if (s.conv == 'C' || s.size == kSizeLong) {
      static const mbstate_t kInitialState{};
      mbstate_t state = kInitialState;
      n = wcrtomb(bytes, static_cast<wchar_t>(args_.Wint()), &state);
      if (n == static_cast<size_t>(-1)) {
         return false;
      }
   } else {
      bytes[0] = static_cast<char>(args_.Int());
   }
   Emit(o_, s.flags & ~kFlagZero, s.width, nullptr, nullptr, 0, bytes, n);
   Flush(o_);
   return true;
}

// With a precision at most that many bytes, cut back to a whole character.
size_t PrecisionLength(const char* str, int prec) {
   if (prec < 0) {
      return strlen(str);
   }
   return StrUtf8Boundary(str, strnlen(str, prec));
}

bool Converter::String(const Spec& s) {
   const char* str = static_cast<const char*>(args_.Pointer());
   if (str == nullptr) {
      str = kNull;
   }
   Emit(o_, s.flags & ~kFlagZero, s.width, nullptr, nullptr, 0, str, PrecisionLength(str, s.prec));
   Flush(o_);
   return true;
}

bool Converter::WideString(const Spec& s) {
   const wchar_t* ws = static_cast<const wchar_t*>(args_.Pointer());
   if (ws == nullptr) {
      Emit(o_, s.flags & ~kFlagZero, s.width, nullptr, nullptr, 0, kNull,
           PrecisionLength(kNull, s.prec));
      Flush(o_);
      return true;
   }
   // Every character takes at least one byte, so a precision bounds what is read; four
   // bytes per character always suffice.
   size_t count = s.prec >= 0 ? wcsnlen(ws, s.prec) : wcslen(ws);
   size_t room = 4 * count;
   // With precision 5 and three two-byte characters, count is 3 and room is 5: two characters fill
   // 4 bytes and the third is dropped.
   if (s.prec >= 0) {
      room = std::min(room, static_cast<size_t>(s.prec));
   }
   char* utf8 = static_cast<char*>(malloc(room + 1));
   if (utf8 == nullptr) {
      return false;
   }
   const uint32_t* src = reinterpret_cast<const uint32_t*>(ws);
   uint8_t* dst = reinterpret_cast<uint8_t*>(utf8);
   // Lenient: what does not fit within the precision is left out whole.
   ConvertUtf32ToUtf8(&src, src + count, &dst, dst + room, true);
   size_t n = reinterpret_cast<char*>(dst) - utf8;
   utf8[n] = '\0';
   Emit(o_, s.flags & ~kFlagZero, s.width, nullptr, nullptr, 0, utf8,
        PrecisionLength(utf8, s.prec));
   // The batch points into utf8, so this has to come before the free.
   Flush(o_);
   free(utf8);
   return true;
}

bool Converter::Float(const Spec& s) {
   // A long double is read at its full size to keep the argument list in step and then narrowed,
   // so its printed digits are those of a double.
   double v = s.longDouble ? static_cast<double>(args_.LongDouble()) : args_.Double();
   char body[kFloatBufSize];
   FloatText text;
   if (!FormatFloat(v, s, loc_, body, &text)) {
      return false;
   }
   unsigned flags = text.special ? s.flags & ~kFlagZero : s.flags;
   Emit(o_, flags, s.width, SignOf(text.negative, s.flags), nullptr, 0, body, text.length);
   Flush(o_);
   return true;
}

// Stores the number of bytes produced so far, including those still in the batch or dropped for
// lack of room, in the type that the length modifier selects. Narrow types keep the low bits: a
// total of 300 stores 44 through hh.
void Converter::Count(const Spec& s) {
   void* p = args_.Pointer();
   uint64_t n = o_.total;
   switch (s.size) {
   case kSizeChar:
      *static_cast<signed char*>(p) = static_cast<signed char>(n);
      break;
   case kSizeShort:
      *static_cast<short*>(p) = static_cast<short>(n);
      break;
   case kSizeLong:
      *static_cast<long*>(p) = static_cast<long>(n);
      break;
   case kSizeLLong:
      *static_cast<long long*>(p) = static_cast<long long>(n);
      break;
   case kSizeSize:
      *static_cast<ssize_t*>(p) = static_cast<ssize_t>(n);
      break;
   case kSizePtrdiff:
      *static_cast<ptrdiff_t*>(p) = static_cast<ptrdiff_t>(n);
      break;
   default:
      *static_cast<int*>(p) = static_cast<int>(n);
      break;
   }
}

// Reads the argument with the type that ConversionArgType gives for the same letter and modifier.
// The two must change together, or positional formats would read other values than sequential
// ones.
bool Converter::Convert(const Spec& s) {
   bool group = (s.flags & kFlagGroup) != 0;
   switch (s.conv) {
   case 'd':
   case 'i':
   case 'D': {
      if (s.conv != 'D' && s.size == kSizeSize) {
         // z, Z and I take the size unsigned even for d and i: never a minus sign.
         Integer(s, SignOf(false, s.flags), args_.Unsigned(kSizeSize), 10, false, false, group);
         return true;
      }
      int64_t v = args_.Signed(s.conv == 'D' ? kSizeLong : s.size);
      // Negating as unsigned also covers the smallest int64_t, whose magnitude has no signed form.
      uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
      Integer(s, SignOf(v < 0, s.flags), magnitude, 10, false, false, group);
      return true;
   }
   case 'u':
   case 'U':
      Integer(s, nullptr, args_.Unsigned(s.conv == 'U' ? kSizeLong : s.size), 10, false, false,
              group);
      return true;
   case 'o':
   case 'O':
      Integer(s, nullptr, args_.Unsigned(s.conv == 'O' ? kSizeLong : s.size), 8, false, false,
              false);
      return true;
   case 'x':
   case 'X':
      Integer(s, nullptr, args_.Unsigned(s.size), 16, s.conv == 'X', true, false);
      return true;
   case 'p': {
      // At least eight upper-case digits, no "0x".
      Spec p = s;
      // The precision also makes a null pointer print as 00000000.
      p.prec = std::max(s.prec, 8);
      Integer(p, nullptr, reinterpret_cast<uintptr_t>(args_.Pointer()), 16, true, false, false);
      return true;
   }
   case 'c':
   case 'C':
      return Character(s);
   case 's':
      return s.size == kSizeLong ? WideString(s) : String(s);
   case 'S':
      return WideString(s);
   case 'n':
      Count(s);
      return true;
   case 'e':
   case 'E':
   case 'f':
   case 'F':
   case 'g':
   case 'G':
      return Float(s);
   default:
      // "%%" and unknown letters print the letter and take no argument.
      Emit(o_, s.flags & ~kFlagZero, s.width, nullptr, nullptr, 0, &s.conv, 1);
      // The batch points at s.conv, in a Spec that lives for one pass of the loop in FormatAll.
      Flush(o_);
      return true;
   }
}

// The argument side of ParseSpec while formatting.
class Fetch {
public:
   explicit Fetch(ArgSource& args) : args_(args) {}
   int Star(int position) { return position != 0 ? args_.IntAt(position) : args_.Int(); }
   void Position(int n) { args_.SetNext(n); }

private:
   ArgSource& args_;
};

bool FormatAll(Output& o, const Locale& loc, const char* fmt, ArgSource& args) {
   Converter converter(o, loc, args);
   Fetch fetch(args);
   for (;;) {
      const char* percent = strchrnul(fmt, '%');
      // Literal text is not copied here; the batch points into the format itself, which outlives
      // the call.
      Put(o, fmt, percent - fmt);
      if (*percent == '\0') {
         return true;
      }
      Spec s;
      fmt = ParseSpec(percent + 1, s, fetch);
      if (fmt == nullptr) {
         return false;
      }
      // A NUL conversion ends the output without an error; the text before it is kept.
      if (s.conv == '\0') {
         return true;
      }
      // Tested after each conversion; bsd_vsnprintf_core tests again to cover literal text after
      // the last one.
      if (!converter.Convert(s) || o.total > INT_MAX) {
         return false;
      }
   }
}

} // namespace

int bsd_vsnprintf_core(char** outbuf, const char* grouping, char thousandsSep,
                       const char* decimalPoint, size_t bufSize, const char* fmt0, va_list ap0) {
   // Field by field: zeroing the whole batch shows in the cost of short formats.
   Output o;
   o.allocate = *outbuf == nullptr;
   o.error = false;
   o.used = 0;
   o.total = 0;
   o.pieces = 0;
   o.batchLength = 0;
   if (o.allocate) {
      size_t capacity = strlen(fmt0) + 1;
      // An empty format needs just the NUL and keeps a capacity of 1; others are rounded up to a
      // multiple of 64, so 11 becomes 64.
      if (capacity > 1) {
         capacity = (capacity + 63) / 64 * 64;
      }
      o.buf = static_cast<char*>(malloc(capacity));
      if (o.buf == nullptr) {
         return -1;
      }
      o.capacity = capacity;
   } else {
      o.buf = *outbuf;
      o.capacity = bufSize;
   }
   Locale loc{grouping != nullptr ? grouping : "", thousandsSep,
              decimalPoint != nullptr && *decimalPoint != '\0' ? *decimalPoint : '.'};

   va_list ap;
   // A va_list parameter may have decayed to a pointer, so its address is not reliably a va_list*.
   // The local copy has the right type and leaves the caller's list alone.
   va_copy(ap, ap0);
   bool ok;
   {
      ArgSource args(fmt0, &ap);
      ok = FormatAll(o, loc, fmt0, args);
   }
   va_end(ap);
   Flush(o);
   ok = ok && !o.error && o.total <= INT_MAX;

   // A buffer of size 0 has no room even for the NUL.
   if (o.capacity > 0) {
      o.buf[o.used] = '\0';
   }
   // When the engine allocated, *outbuf is still null here, so the caller has nothing to free.
   if (!ok) {
      if (o.allocate) {
         free(o.buf);
      }
      return -1;
   }
   if (o.allocate) {
      *outbuf = o.buf;
   }
   return static_cast<int>(o.total);
}

int bsd_vsnprintf(char** outbuf, size_t bufSize, const char* fmt0, va_list ap) {
   // nl_langinfo reads the calling thread's locale without the shared static of localeconv.
   return bsd_vsnprintf_core(outbuf, nl_langinfo(GROUPING), nl_langinfo(THOUSEP)[0],
                             nl_langinfo(RADIXCHAR), bufSize, fmt0, ap);
}
