// The host's name.
#include "lib/misc/hostinfo.h"

#include <netdb.h>
#include <sys/utsname.h>

#include "lib/misc/util.h"
#include "lib/unicode/unicode.h"

char* Hostinfo_HostName(void) {
   struct utsname u;
   if (uname(&u) == -1 || u.nodename[0] == '\0') {
      return nullptr;
   }

   const char* name = u.nodename;
   struct hostent he;
   struct hostent* result = nullptr;
   char work[1024];
   int hostError;
   if (gethostbyname_r(u.nodename, &he, work, sizeof work, &result, &hostError) == 0 &&
       result != nullptr && result->h_name != nullptr) {
      name = result->h_name;
   }

   if (!Unicode_IsBufferValid(name, -1, STRING_ENCODING_UTF8)) {
      return nullptr;
   }
   return Util_SafeStrdup(name);
}
