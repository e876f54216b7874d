// Removal of a socket file that no server listens on any more.
#pragma once

#include <string>

namespace Pelion::System {

// True when `path` named a socket (the link itself, never what a link points to) that
// refused a connection, and it was removed. Any other kind of file, a socket with a listener,
// and every failure leave the path alone. A listener sees the probe as a connection that
// ends at once.
bool RemoveStaleSocketFile(const std::string& path);

} // namespace Pelion::System
