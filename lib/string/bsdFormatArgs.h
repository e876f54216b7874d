// Argument access of the printf engine: straight from the va_list, or, once a format uses
// positional arguments, from a table read in one pass over the whole format.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <sys/types.h>

namespace bsdfmt {

// Length modifiers, as far as they change how an argument is read.
enum Size : uint8_t {
   kSizeDefault, // none; also I32
   kSizeChar,    // hh
   kSizeShort,   // h
   kSizeLong,    // l
   kSizeLLong,   // ll q L j I64
   kSizeSize,    // z Z I
   kSizePtrdiff, // t
};

enum ArgType : uint8_t {
   kTypeUnused, // a gap in the numbering; read as int
   kTypeInt,
   kTypeWint,
   kTypeLong,
   kTypeLLong,
   kTypeSize,
   kTypePtrdiff,
   kTypePointer,
   kTypeDouble,
   kTypeLongDouble,
};

union ArgValue {
   int i;
   wint_t wi;
   long l;
   long long ll;
   ssize_t sz;
   ptrdiff_t pd;
   void* p;
   double d;
   long double ld;
};

// Hands out arguments in order. The format is scanned for argument types on the first
// positional reference (SetNext, IntAt); from then on values come from the table.
class ArgSource {
public:
   ArgSource(const char* format, va_list* ap);
   ~ArgSource();
   ArgSource(const ArgSource&) = delete;
   ArgSource& operator=(const ArgSource&) = delete;

   // Makes argument number n (1-based) the next one.
   void SetNext(int n);

   // Argument number n as an int, for "*m$"; leaves the next argument alone.
   int IntAt(int n);
   int Int();
   wint_t Wint();
   void* Pointer();
   double Double();
   long double LongDouble();
   int64_t Signed(Size size);
   uint64_t Unsigned(Size size);

private:
   void BuildTable();
   const ArgValue& Slot(int n) const;

   const char* format_;
   va_list* ap_;
   va_list original_;
   int next_ = 1;
   ArgValue* values_ = nullptr; // null until a positional reference
   int highest_ = 0;
   ArgValue inlineValues_[8];
};

// The type of argument a conversion letter reads with its length modifier, or kTypeUnused
// for letters that read none.
ArgType ConversionArgType(char conv, Size size, bool longDouble);

} // namespace bsdfmt
