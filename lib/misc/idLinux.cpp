// Identity switches through the raw system calls, which on Linux change only the calling
// thread (the C library's wrappers would change every thread). x86-64 has only the 32-bit id
// calls, so there is no fallback to the 16-bit ones.
#include "lib/misc/id.h"

#include <cstdlib>
#include <sys/syscall.h>
#include <unistd.h>

#include "lib/log/panic.h"

int Id_SetGid(gid_t gid) {
   return static_cast<int>(syscall(SYS_setgid, gid));
}

int Id_SetRESUid(uid_t ruid, uid_t euid, uid_t suid) {
   return static_cast<int>(syscall(SYS_setresuid, ruid, euid, suid));
}

uid_t Id_BeginSuperUser(void) {
   uid_t uid = geteuid();
   VERIFY(uid != static_cast<uid_t>(-1));
   if (uid == 0) {
      return static_cast<uid_t>(-1);
   }
   Id_SetRESUid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1));
   return uid;
}

void Id_EndSuperUser(uid_t uid) {
   if (uid != static_cast<uid_t>(-1) && uid != geteuid()) {
      Id_SetRESUid(static_cast<uid_t>(-1), uid, static_cast<uid_t>(-1));
   }
}

bool Id_IsSetUGid(void) {
   uid_t ruid, euid, suid;
   gid_t rgid, egid, sgid;
   if (syscall(SYS_getresuid, &ruid, &euid, &suid) != 0 ||
       syscall(SYS_getresgid, &rgid, &egid, &sgid) != 0) {
      return true;
   }
   // The secure getenv hides the environment in a process the kernel marked as set-id.
   if (setenv("ZBL_SETUGID_TEST", "1", 1) != 0 || secure_getenv("ZBL_SETUGID_TEST") == nullptr) {
      return true;
   }
   return ruid != euid || ruid != suid || rgid != egid || rgid != sgid;
}
