// Argument access of the printf engine, with the table for positional arguments.
#include "lib/string/bsdFormatArgs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "lib/string/bsdFormatSpec.h"

namespace bsdfmt {

namespace {

// Collects the type of every argument number while a format is scanned. Like the value
// table, it aborts the process when memory runs out.
class TypeTable {
public:
   ~TypeTable() {
      if (types_ != inline_) {
         free(types_);
      }
   }

   // Slot n belongs to argument number n, counted from 1. When a format uses an argument twice,
   // the last type stands.
   void Set(int n, ArgType type) {
      if (static_cast<size_t>(n) >= capacity_) {
         Grow(n);
      }
      types_[n] = type;
      highest_ = std::max(highest_, n);
   }
   ArgType Get(int n) const { return types_[n]; }
   int Highest() const { return highest_; }

private:
   void Grow(int n) {
      // Doubles, or jumps straight to what n needs: from a capacity of 8, number 8 gives 16 and
      // number 100 gives 101.
      size_t newCapacity = std::max(2 * capacity_, static_cast<size_t>(n) + 1);
      ArgType* grown = static_cast<ArgType*>(malloc(newCapacity * sizeof(ArgType)));
      if (grown == nullptr) {
         abort();
      }
      memcpy(grown, types_, capacity_ * sizeof(ArgType));
      // The new slots must read as unused, so that numbers the format skips have a defined type.
      // memset works because ArgType is one byte wide.
      memset(grown + capacity_, kTypeUnused, (newCapacity - capacity_) * sizeof(ArgType));
      if (types_ != inline_) {
         free(types_);
      }
      types_ = grown;
      capacity_ = newCapacity;
   }

   ArgType inline_[8] = {};
   ArgType* types_ = inline_;
   size_t capacity_ = 8;
   int highest_ = 0;
};

// The argument side of ParseSpec while scanning for types.
class TypeScan {
public:
   explicit TypeScan(TypeTable& table) : table_(table) {}
   // Records that the star takes an int. No value is known during the scan, and the 0 returned
   // does no harm because width and precision have no bearing on argument types.
   int Star(int position) {
      table_.Set(position != 0 ? position : next_++, kTypeInt);
      return 0;
   }
   void Position(int n) { next_ = n; }
   void Value(ArgType type) { table_.Set(next_++, type); }

private:
   TypeTable& table_;
   int next_ = 1;
};

// Runs the same ParseSpec as the formatting pass, with TypeScan in place of Fetch, so that both
// number the arguments alike. It stops at a directive that would end formatting too; the types
// found so far remain.
void ScanTypes(const char* format, TypeTable& table) {
   TypeScan scan(table);
   for (const char* p = format; (p = strchr(p, '%')) != nullptr;) {
      Spec s;
      p = ParseSpec(p + 1, s, scan);
      if (p == nullptr || s.conv == '\0') {
         return;
      }
      ArgType type = ConversionArgType(s.conv, s.size, s.longDouble);
      if (type != kTypeUnused) {
         scan.Value(type);
      }
   }
}

// The type has to match what the caller passed, since va_arg uses it to find the next argument;
// one wrong type could shift those after it.
ArgValue ReadValue(va_list* ap, ArgType type) {
   ArgValue v;
   switch (type) {
   case kTypeUnused:
   case kTypeInt:
      v.i = va_arg(*ap, int);
      break;
   case kTypeWint:
      v.wi = va_arg(*ap, wint_t);
      break;
   case kTypeLong:
      v.l = va_arg(*ap, long);
      break;
   case kTypeLLong:
      v.ll = va_arg(*ap, long long);
      break;
   case kTypeSize:
      v.sz = va_arg(*ap, ssize_t);
      break;
   case kTypePtrdiff:
      v.pd = va_arg(*ap, ptrdiff_t);
      break;
   case kTypePointer:
      v.p = va_arg(*ap, void*);
      break;
   case kTypeDouble:
      v.d = va_arg(*ap, double);
      break;
   case kTypeLongDouble:
      v.ld = va_arg(*ap, long double);
      break;
   }
   return v;
}

} // namespace

ArgType ConversionArgType(char conv, Size size, bool longDouble) {
   switch (conv) {
   case 'd':
   case 'i':
   case 'o':
   case 'u':
   case 'x':
   case 'X':
      switch (size) {
      case kSizeLong:
         return kTypeLong;
      case kSizeLLong:
         return kTypeLLong;
      case kSizeSize:
         return kTypeSize;
      case kSizePtrdiff:
         return kTypePtrdiff;
      // char and short arguments are promoted to int when passed; Signed and Unsigned narrow them
      // again.
      default:
         return kTypeInt;
      }
   case 'D':
   case 'O':
   case 'U':
      return kTypeLong;
   case 'c':
      return size == kSizeLong ? kTypeWint : kTypeInt;
   case 'C':
      return kTypeWint;
   case 's':
   case 'S':
   case 'p':
   case 'n':
      return kTypePointer;
   case 'e':
   case 'E':
   case 'f':
   case 'F':
   case 'g':
   case 'G':
      return longDouble ? kTypeLongDouble : kTypeDouble;
   default:
      return kTypeUnused;
   }
}

ArgSource::ArgSource(const char* format, va_list* ap) : format_(format), ap_(ap) {
   // Copied before anything is read: ap_ moves on with sequential reads, whereas BuildTable has to
   // start at argument 1.
   va_copy(original_, *ap);
}

ArgSource::~ArgSource() {
   if (values_ != inlineValues_) {
      free(values_);
   }
   va_end(original_);
}

// Finds the types in one pass, then reads the values in order. It consumes original_, so it may
// run once; a non-null values_ marks that and switches the readers to the table.
void ArgSource::BuildTable() {
   TypeTable types;
   ScanTypes(format_, types);
   int highest = types.Highest();
   // Slot 0 is reserved, so up to 7 arguments fit without allocating.
   if (highest < static_cast<int>(sizeof inlineValues_ / sizeof inlineValues_[0])) {
      values_ = inlineValues_;
   } else {
      values_ =
          static_cast<ArgValue*>(malloc((static_cast<size_t>(highest) + 1) * sizeof(ArgValue)));
      if (values_ == nullptr) {
         abort();
      }
   }
   values_[0] = ArgValue{};
   // A va_list can be read just forwards, so skipped numbers have to be read too.
   for (int n = 1; n <= highest; n++) {
      values_[n] = ReadValue(&original_, types.Get(n));
   }
   highest_ = highest;
}

void ArgSource::SetNext(int n) {
   if (values_ == nullptr) {
      BuildTable();
   }
   next_ = n;
}

int ArgSource::IntAt(int n) {
   if (values_ == nullptr) {
      BuildTable();
   }
   return Slot(n).i;
}

const ArgValue& ArgSource::Slot(int n) const {
   // Slot 0 is never an argument; it stays zero for numbers outside the table.
   return values_[n >= 1 && n <= highest_ ? n : 0];
}

int ArgSource::Int() {
   if (values_ != nullptr) {
      return Slot(next_++).i;
   }
   // Counted in sequential mode too, in case a table is built later: in "%d %*1$d" the first value
   // moves next_ to 2, IntAt builds the table for the width, and the second value then comes from
   // slot 2.
   next_++;
   return va_arg(*ap_, int);
}

wint_t ArgSource::Wint() {
   if (values_ != nullptr) {
      return Slot(next_++).wi;
   }
   next_++;
   return va_arg(*ap_, wint_t);
}

void* ArgSource::Pointer() {
   if (values_ != nullptr) {
      return Slot(next_++).p;
   }
   next_++;
   return va_arg(*ap_, void*);
}

double ArgSource::Double() {
   if (values_ != nullptr) {
      return Slot(next_++).d;
   }
   next_++;
   return va_arg(*ap_, double);
}

long double ArgSource::LongDouble() {
   if (values_ != nullptr) {
      return Slot(next_++).ld;
   }
   next_++;
   return va_arg(*ap_, long double);
}

// Widens to 64 bits with the sign kept. The narrow sizes are cut down first, so 200 read with hh
// becomes -56.
int64_t ArgSource::Signed(Size size) {
   if (values_ != nullptr) {
      // The size picks the union member that ReadValue filled for it; char and short share the
      // int.
      const ArgValue& v = Slot(next_++);
      switch (size) {
      case kSizeChar:
         return static_cast<signed char>(v.i);
      case kSizeShort:
         return static_cast<short>(v.i);
      case kSizeLong:
         return v.l;
      case kSizeLLong:
         return v.ll;
      case kSizeSize:
         return v.sz;
      case kSizePtrdiff:
         return v.pd;
      default:
         return v.i;
      }
   }
   next_++;
   switch (size) {
   case kSizeChar:
      return static_cast<signed char>(va_arg(*ap_, int));
   case kSizeShort:
      return static_cast<short>(va_arg(*ap_, int));
   case kSizeLong:
      return va_arg(*ap_, long);
   case kSizeLLong:
      return va_arg(*ap_, long long);
   case kSizeSize:
      return va_arg(*ap_, ssize_t);
   case kSizePtrdiff:
      return va_arg(*ap_, ptrdiff_t);
   default:
      return va_arg(*ap_, int);
   }
}

// Widens with zeros instead: -1 read with h becomes 65535, and read as a plain int 4294967295.
uint64_t ArgSource::Unsigned(Size size) {
   if (values_ != nullptr) {
      const ArgValue& v = Slot(next_++);
      switch (size) {
      case kSizeChar:
         return static_cast<unsigned char>(v.i);
      case kSizeShort:
         return static_cast<unsigned short>(v.i);
      // The table holds the signed counterpart; the cast keeps its bits.
      case kSizeLong:
         return static_cast<unsigned long>(v.l);
      case kSizeLLong:
         return static_cast<unsigned long long>(v.ll);
      case kSizeSize:
         return static_cast<size_t>(v.sz);
      case kSizePtrdiff:
         return static_cast<uint64_t>(v.pd);
      default:
         return static_cast<unsigned>(v.i);
      }
   }
   next_++;
   switch (size) {
   case kSizeChar:
      return static_cast<unsigned char>(va_arg(*ap_, unsigned));
   case kSizeShort:
      return static_cast<unsigned short>(va_arg(*ap_, unsigned));
   case kSizeLong:
      return va_arg(*ap_, unsigned long);
   case kSizeLLong:
      return va_arg(*ap_, unsigned long long);
   case kSizeSize:
      return va_arg(*ap_, size_t);
   case kSizePtrdiff:
      return static_cast<uint64_t>(va_arg(*ap_, ptrdiff_t));
   default:
      return va_arg(*ap_, unsigned);
   }
}

} // namespace bsdfmt
