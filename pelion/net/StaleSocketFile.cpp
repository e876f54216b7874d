// Removal of a socket file whose server is gone.
#include "pelion/net/StaleSocketFile.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace Pelion::System {

namespace {

// A socket file nobody listens on refuses a connection; a listener, even one whose backlog
// is full, does not.
bool RefusesConnection(const std::string& path) {
   sockaddr_un address{};
   if (path.size() >= sizeof address.sun_path) {
      return false;
   }
   address.sun_family = AF_UNIX;
   memcpy(address.sun_path, path.data(), path.size());
   int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
   if (probe == -1) {
      return false;
   }
   const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
   const bool refused = connect(probe, reinterpret_cast<const sockaddr*>(&address), length) != 0 &&
                        errno == ECONNREFUSED;
   close(probe);
   return refused;
}

} // namespace

bool RemoveStaleSocketFile(const std::string& path) {
   struct stat entry;
   if (path.empty() || lstat(path.c_str(), &entry) != 0 || !S_ISSOCK(entry.st_mode)) {
      return false;
   }
   return RefusesConnection(path) && unlink(path.c_str()) == 0;
}

} // namespace Pelion::System
