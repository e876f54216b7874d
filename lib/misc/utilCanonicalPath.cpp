// Canonical form of a path.
#include "lib/misc/posix.h"
#include "lib/misc/util.h"

char* Util_CanonicalPath(const char* path) {
   return Posix_RealPath(path);
}
