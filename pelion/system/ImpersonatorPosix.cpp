// Impersonation through the per-thread identity system calls.
#include "pelion/system/ImpersonatorPosix.h"

#include "lib/misc/id.h"
#include "pelion/core/Ref.h"
#include "pelion/core/SystemError.h"
#include "pelion/system/AuthTokenHelperPosix.h"

#include <grp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace Pelion::System {

namespace {

void Check(long result) {
   if (result < 0) {
      ThrowErrnoException();
   }
}

// What initgroups does, but through the raw call so that only this thread changes.
void SetGroupsOf(const struct passwd& entry) {
   std::vector<gid_t> groups(16);
   int count = static_cast<int>(groups.size());
   while (getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
      // The count now says how many there are.
      size_t needed = count > 0 ? static_cast<size_t>(count) : 0;
      groups.resize(std::max(needed, groups.size() * 2));
      count = static_cast<int>(groups.size());
   }
   Check(syscall(SYS_setgroups, static_cast<size_t>(count), groups.data()));
}

} // namespace

bool ImpersonatorPosix::Impersonate(const std::string& user, const AuthTokenHelperPosix* token) {
   Ref<AuthTokenHelperPosix> lookedUp;
   if (token == nullptr) {
      lookedUp = new AuthTokenHelperPosix(user);
      token = lookedUp.Get();
   }
   const struct passwd& entry = token->GetPasswd();
   Check(Id_SetGid(entry.pw_gid));
   SetGroupsOf(entry);
   // Only the effective id: the real and saved ids stay the superuser's, the way back.
   Check(Id_SetRESUid(static_cast<uid_t>(-1), entry.pw_uid, static_cast<uid_t>(-1)));
   return true;
}

void ImpersonatorPosix::RevertToSelf() {
   Ref<AuthTokenHelperPosix> root = new AuthTokenHelperPosix(uid_t{0});
   const struct passwd& entry = root->GetPasswd();
   // The user id first: it gives back the privilege the group calls need.
   Check(Id_SetRESUid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)));
   Check(Id_SetGid(entry.pw_gid));
   SetGroupsOf(entry);
}

std::string ImpersonatorPosix::GetCurrentUserName() const {
   Ref<AuthTokenHelperPosix> entry = new AuthTokenHelperPosix(geteuid());
   return entry->GetPasswd().pw_name;
}

} // namespace Pelion::System
