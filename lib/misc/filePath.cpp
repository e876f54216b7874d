// Path predicates that need nothing of the file library.
#include "lib/misc/filePath.h"

bool File_IsFullPath(const char* path) {
   return path != nullptr && path[0] == '/';
}
