// The process's own executable and modules, and whether another process exists.
#include "lib/misc/hostinfo.h"

#include <cerrno>
#include <dlfcn.h>
#include <signal.h>

#include "lib/log/err.h"
#include "lib/log/log.h"
#include "lib/misc/id.h"
#include "lib/misc/posix.h"
#include "lib/misc/posixInt.h"

char* Hostinfo_GetModulePath(uint32_t privilege) {
   if (privilege != HGMP_PRIVILEGE && privilege != HGMP_NO_PRIVILEGE) {
      Warning("%s: invalid privilege parameter\n", __func__);
      return nullptr;
   }

   uid_t uid = static_cast<uid_t>(-1);
   if (privilege == HGMP_PRIVILEGE) {
      uid = Id_BeginSuperUser();
   }
   char* path = Posix_ReadLink("/proc/self/exe");
   int error = errno;
   if (privilege == HGMP_PRIVILEGE) {
      Id_EndSuperUser(uid);
   }
   if (path == nullptr) {
      Warning("HOSTINFO: %s: readlink failed: %s\n", __func__, Err_Errno2String(error));
   }
   return path;
}

char* Hostinfo_GetLibraryPath(void* address) {
   Dl_info info;
   if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
      return nullptr;
   }
   return PosixConvertToUtf8(info.dli_fname);
}

HostinfoProcessQuery Hostinfo_ProcessExists(pid_t pid) {
   if (kill(pid, 0) == 0 || errno == EPERM) {
      return HOSTINFO_PROCESS_QUERY_ALIVE;
   }
   return errno == ESRCH ? HOSTINFO_PROCESS_QUERY_DEAD : HOSTINFO_PROCESS_QUERY_UNKNOWN;
}
