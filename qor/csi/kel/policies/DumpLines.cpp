// The policies' dump lines.
#include "qor/csi/kel/policies/DumpLines.h"

#include "pelion/core/Formatter.h"

#include <algorithm>
#include <cstdio>

namespace Csi::Policies {

// Formats the lines of the policies' state dumps, clamping a negative indent to zero before it
// becomes a string length.
void WriteDumpLine(Pelion::Writer& writer, int32_t indent, const std::string& name,
                   const std::string& value) {
   Pelion::Format(writer, "%1%2 = %3\n", std::string(size_t(std::max(indent, 0)), ' '), name,
                  value);
}

std::string DumpAddress(const void* object) {
   // The text "%p" gives for null depends on the platform, so null is spelled out.
   if (object == nullptr) {
      return "NULL";
   }
   char text[32];
   std::snprintf(text, sizeof text, "%p", object);
   return text;
}

} // namespace Csi::Policies
