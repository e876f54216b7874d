// Conversion between UTF-8 and the current code set for the POSIX wrappers.
#include "lib/misc/posixInt.h"

#include <cerrno>
#include <cstdlib>

#include "lib/unicode/unicode.h"

bool PosixConvertToCurrent(const char* in, char** out) {
   int savedErrno = errno;
   *out = Unicode_GetAllocBytes(in, STRING_ENCODING_DEFAULT);
   if (*out == nullptr && in != nullptr) {
      errno = EINVAL;
      return false;
   }
   errno = savedErrno;
   return true;
}

bool PosixConvertPath(const char* in, char** out) {
   if (in == nullptr) {
      *out = nullptr;
      errno = EFAULT;
      return false;
   }
   return PosixConvertToCurrent(in, out);
}

char* PosixConvertToUtf8(const char* in) {
   return Unicode_AllocWithLength(in, -1, STRING_ENCODING_DEFAULT);
}

void PosixFree(void* p) {
   int savedErrno = errno;
   free(p);
   errno = savedErrno;
}
