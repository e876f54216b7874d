// UTF-8 check over the base library's strict validator.
#include "pelion/system/IsValidUtf8.h"

#include "lib/unicode/codeset.h"

namespace Pelion::System {

bool IsValidUtf8(const std::string& text) {
   return CodeSet_IsValidUTF8(text.data(), text.size());
}

} // namespace Pelion::System
