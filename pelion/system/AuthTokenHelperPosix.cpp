// A local user's password-database entry.
#include "pelion/system/AuthTokenHelperPosix.h"

#include "pelion/core/Exception.h"

#include <cerrno>
#include <unistd.h>

namespace Pelion::System {

namespace {

// Runs the reentrant lookup, growing the buffer until the entry fits.
template <typename Lookup>
void LookUp(Lookup lookup, struct passwd& entry, std::vector<char>& buffer) {
   // sysconf gives -1 when the system names no size, so the first try then uses 1024 bytes; the
   // hint is only a starting size.
   long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
   buffer.resize(hint > 0 ? static_cast<size_t>(hint) : 1024);
   for (;;) {
      struct passwd* found = nullptr;
      int error = lookup(&entry, buffer.data(), buffer.size(), &found);
      // ERANGE means the strings did not fit: 1024 grows to 2048, then 4096, and each retry fills
      // the entry anew.
      if (error == ERANGE) {
         buffer.resize(buffer.size() * 2);
         continue;
      }
      if (error != 0) {
         throw SystemException(error);
      }
      // An unknown user is no error to the lookup: it returns 0 with a null result, which becomes
      // ENOENT here.
      if (found == nullptr) {
         throw SystemException(ENOENT);
      }
      return;
   }
}

} // namespace

AuthTokenHelperPosix::AuthTokenHelperPosix(const std::string& userName) {
   // The entry's string pointers point into the buffer, so the buffer must stay unchanged as long
   // as the entry is used.
   LookUp(
       [&](struct passwd* out, char* data, size_t size, struct passwd** found) {
          return getpwnam_r(userName.c_str(), out, data, size, found);
       },
       entry, buffer);
}

AuthTokenHelperPosix::AuthTokenHelperPosix(uid_t userId) {
   LookUp([&](struct passwd* out, char* data, size_t size,
              struct passwd** found) { return getpwuid_r(userId, out, data, size, found); },
          entry, buffer);
}

} // namespace Pelion::System
