// Where the thread layer reports failures it does not throw.
#pragma once

#include <string>

namespace Pelion::System {

// Writes one line through the base library's log, which carries it into the process log.
void LogThreadError(const std::string& message);

} // namespace Pelion::System
