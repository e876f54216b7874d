// Where the thread layer reports failures it does not throw.
#include "pelion/core/ThreadLog.h"

#include "lib/log/log.h"

namespace Pelion::System {

void LogThreadError(const std::string& message) {
   Warning("%s\n", message.c_str());
}

} // namespace Pelion::System
