// Users and groups looked up in the system's password and group databases.
#include "pelion/authorize/UserDirectoryPosix.h"

#include "pelion/authorize/AuthorizeException.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/Log.h"
#include "pelion/core/LogLevel.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace Pelion::Authorize {

namespace {

// Runs the reentrant look-up, growing the buffer until the entry fits; false when the name
// is not in the database.
template <typename Entry, typename Lookup>
bool Find(Lookup lookup, int sizeHint, Entry& entry, std::vector<char>& buffer) {
   long hint = sysconf(sizeHint);
   buffer.resize(hint > 0 ? static_cast<size_t>(hint) : 1024);
   for (;;) {
      Entry* found = nullptr;
      int error = lookup(&entry, buffer.data(), buffer.size(), &found);
      if (error == ERANGE) {
         buffer.resize(buffer.size() * 2);
         continue;
      }
      if (found != nullptr) {
         return true;
      }
      // The C library reports a missing name with one of these, or with none.
      if (error == 0 || error == ENOENT || error == ESRCH || error == EBADF || error == EPERM) {
         return false;
      }
      throw AuthorizeException(
          FormatString("Cannot read the user database: %1", std::string(strerror(error))));
   }
}

} // namespace

UserDirectoryPosix::UserDirectoryPosix(const std::string& principal, bool isGroup)
    : principal(principal), principalIsGroup(isGroup) {
   Service::CreateLogger(Service::GetDefaultLogger(), "UserDirectory", logger);
   if (logger->level >= Service::kLogVerbose) {
      Service::Log(logger.Get(), Service::kLogVerbose,
                   "[UserDirectoryPosix] Default principal %1 (group: %2)", principal, isGroup);
   }
}

void UserDirectoryPosix::LookUp(const std::string& name, bool isGroup, PrincipalInfo& out) const {
   std::vector<char> buffer;
   PrincipalInfo info;
   bool found;
   if (isGroup) {
      struct group entry {};
      found = Find(
          [&](struct group* e, char* data, size_t size, struct group** result) {
             return getgrnam_r(name.c_str(), e, data, size, result);
          },
          _SC_GETGR_R_SIZE_MAX, entry, buffer);
      if (found) {
         info.name = entry.gr_name;
         info.id = entry.gr_gid;
      }
   } else {
      struct passwd entry {};
      found = Find(
          [&](struct passwd* e, char* data, size_t size, struct passwd** result) {
             return getpwnam_r(name.c_str(), e, data, size, result);
          },
          _SC_GETPW_R_SIZE_MAX, entry, buffer);
      if (found) {
         info.name = entry.pw_name;
         info.id = entry.pw_uid;
      }
   }
   if (!found) {
      if (logger->level >= Service::kLogVerbose) {
         Service::Log(logger.Get(), Service::kLogVerbose, "[UserDirectoryPosix] %1 %2 not found",
                      isGroup ? "Group" : "User", name);
      }
      throw AuthUserNotFoundException(name);
   }
   info.isGroup = isGroup;
   out = info;
}

} // namespace Pelion::Authorize
