// Decimal and floating-point parsers with the library's number exceptions.
#include "pelion/core/Exception.h"
#include "pelion/core/StringUtil.h"

#include <boost/lexical_cast.hpp>

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace Pelion::StringUtil {

namespace {

// Only blanks, tabs, newlines and carriage returns may follow the number.
void CheckTrailing(const std::string& s, const char* end) {
   const char* const last = s.data() + s.size();
   while (end < last && (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r')) {
      ++end;
   }
   if (end != last) {
      throw NumberFormatException();
   }
}

bool StartsNegative(const std::string& s) {
   const size_t first = s.find_first_not_of(" \t\n\v\f\r");
   return first != std::string::npos && s[first] == '-';
}

template <typename T> T CheckedNarrow(int32_t v) {
   if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
      throw NumberRangeException();
   }
   return static_cast<T>(v);
}

template <typename T> T LexicalCast(const std::string& s) {
   try {
      return boost::lexical_cast<T>(s);
   } catch (const boost::bad_lexical_cast&) {
      throw NumberFormatException();
   }
}

} // namespace

int64_t ToInt64(const std::string& s) {
   size_t i = 0;
   bool negative = false;
   if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
      negative = s[0] == '-';
      i = 1;
   }
   const uint64_t limit =
       negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
   uint64_t magnitude = 0;
   bool overflow = false;
   for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') {
         throw NumberFormatException();
      }
      const unsigned digit = static_cast<unsigned>(s[i] - '0');
      if (magnitude > (limit - digit) / 10) {
         overflow = true; // keep scanning: a bad byte later is a syntax error
      } else if (!overflow) {
         magnitude = magnitude * 10 + digit;
      }
   }
   if (overflow) {
      throw NumberRangeException();
   }
   return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

int32_t ToInt32(const std::string& s) {
   char* end = nullptr;
   errno = 0;
   const long v = std::strtol(s.c_str(), &end, 10);
   // long is wider than 32 bits here, so the range check cannot rest on ERANGE alone.
   if (errno == ERANGE || v < std::numeric_limits<int32_t>::min() ||
       v > std::numeric_limits<int32_t>::max()) {
      throw NumberRangeException();
   }
   CheckTrailing(s, end);
   return static_cast<int32_t>(v);
}

uint32_t ToUInt32(const std::string& s) {
   char* end = nullptr;
   errno = 0;
   const unsigned long v = std::strtoul(s.c_str(), &end, 10);
   if (errno == ERANGE) {
      throw NumberRangeException();
   }
   // strtoul negates a negative text in the width of long; judge the magnitude as a 32-bit
   // strtoul would.
   const bool negative = StartsNegative(s);
   const unsigned long magnitude = negative ? 0 - v : v;
   if (magnitude > std::numeric_limits<uint32_t>::max()) {
      throw NumberRangeException();
   }
   CheckTrailing(s, end);
   const auto low = static_cast<uint32_t>(magnitude);
   return negative ? 0 - low : low;
}

int16_t ToInt16(const std::string& s) {
   return CheckedNarrow<int16_t>(ToInt32(s));
}

int8_t ToInt8(const std::string& s) {
   return CheckedNarrow<int8_t>(ToInt32(s));
}

double ToDouble(const std::string& s) {
   return LexicalCast<double>(s);
}

float ToFloat(const std::string& s) {
   return LexicalCast<float>(s);
}

} // namespace Pelion::StringUtil
