// Operating-system error numbers as texts and exceptions.
#include "pelion/core/SystemError.h"

#include "lib/string/str.h"
#include "lib/unicode/codeset.h"
#include "pelion/core/Exception.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace Pelion::System {

namespace {

constexpr size_t kMaxErrorText = 2048;

} // namespace

std::string ConvertErrorText(int errorNumber, const char* platformText) {
   char* converted = nullptr;
   size_t length = 0;
   if (platformText != nullptr &&
       CodeSet_CurrentToUtf8(platformText, std::strlen(platformText), &converted, &length)) {
      std::unique_ptr<char, decltype(&std::free)> utf8(converted, &std::free);
      if (length < kMaxErrorText) {
         return std::string(utf8.get(), length);
      }
   }
   char buffer[kMaxErrorText];
   Str_Snprintf(buffer, sizeof buffer, "Unknown error %d (0x%x)\n", errorNumber,
                static_cast<unsigned>(errorNumber));
   return buffer;
}

std::string GetErrorText(int errorNumber) {
   // The reentrant form: strerror's buffer is shared between threads.
   char buffer[kMaxErrorText];
   const char* text = strerror_r(errorNumber, buffer, sizeof buffer);
   return ConvertErrorText(errorNumber, text);
}

void ThrowErrnoException() {
   throw SystemException(errno);
}

} // namespace Pelion::System
