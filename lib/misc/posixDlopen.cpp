// dlopen of a UTF-8 path.
#include "lib/misc/posix.h"

#include <dlfcn.h>

#include "lib/misc/posixInt.h"

void* Posix_Dlopen(const char* pathName, int flags) {
   char* path;
   if (!PosixConvertToCurrent(pathName, &path)) {
      return nullptr;
   }
   void* handle = dlopen(path, flags);
   PosixFree(path);
   return handle;
}
