// The TLS library's reason for the failure just reported.
#pragma once

#include <string>

namespace Pelion::Ssl {

// The reason text of the first error queued on this thread, or `fallback` when none is;
// empties the queue.
std::string TakeErrorText(const char* fallback);

} // namespace Pelion::Ssl
