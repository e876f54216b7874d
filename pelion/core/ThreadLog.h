// Where the thread layer reports failures it does not throw.
#pragma once

#include <string>

namespace Pelion::System {

// Logs one line at error level on the default logger.
void LogThreadError(const std::string& message);

} // namespace Pelion::System
