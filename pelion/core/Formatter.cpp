// The template engine of the "%1".."%9" formatter.
#include "pelion/core/Formatter.h"

#include "pelion/core/StackStringWriter.h"
#include "pelion/core/WriteBytes.h"

#include <cstring>

namespace Pelion {

void FormatArgList(Writer& out, const char* format, const FormatArg* const* args, int32_t count) {
   if (format == nullptr) {
      return;
   }
   const char* p = format;
   for (;;) {
      const char* percent = strchrnul(p, '%');
      if (percent != p) {
         WriteBytes(out, p, static_cast<size_t>(percent - p));
      }
      if (*percent == '\0') {
         return;
      }
      const char c = percent[1];
      if (c == '\0') {
         return;
      }
      if (c >= '1' && c <= '9' && c - '1' < count) {
         args[c - '1']->Write(out);
      } else if (c == '%') {
         out.Write(percent, 1);
      } else {
         out.Write(percent, 2);
      }
      p = percent + 2;
   }
}

void FormatArgListInto(std::string& out, const char* format, const FormatArg* const* args,
                       int32_t count) {
   // The placeholders' own bytes do not reach the output.
   const size_t length = format == nullptr ? 0 : std::strlen(format);
   const size_t placeholders = 2 * static_cast<size_t>(count);
   size_t wanted = (length > placeholders ? length - placeholders : 0) + out.size();
   for (int32_t i = 0; i < count; ++i) {
      wanted += args[i]->Estimate();
   }
   if (out.capacity() < wanted) {
      out.reserve(wanted);
   }
   StackStringWriter writer(out);
   FormatArgList(writer, format, args, count);
}

} // namespace Pelion
