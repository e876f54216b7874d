// Splitting paths, absolute paths and the current directory.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/file/file.h"
#include "lib/log/err.h"
#include "lib/log/log.h"
#include "lib/misc/filePath.h"
#include "lib/misc/posix.h"
#include "lib/misc/util.h"
#include "lib/string/str.h"
#include "lib/unicode/unicode.h"
#include "lib/user/msg.h"

namespace {

// Splits paths, makes them absolute and reads the current directory. File_FullPath puts File_Cwd
// in front of a relative path and has Posix_RealPath resolve the result. When that fails, it
// splits off the last name with File_GetPathName, resolves the directory alone and joins the two
// again. The strings handed back are heap copies that the caller frees.
constexpr size_t kCwdBufferStep = 1024;

// The directory and a name joined by one "/".
char* JoinPath(const char* directory, const char* name) {
   size_t length = strlen(directory);
   bool hasSlash = length > 0 && directory[length - 1] == '/';
   return Str_SafeAsprintf(nullptr, "%s%s%s", directory, hasSlash ? "" : "/", name);
}

// Writes into its own copy of path, which is long enough because the result can only shrink:
// "/a//b///" becomes "/a/b/". The test out > result keeps out[-1] inside the buffer for the first
// character.
char* CollapseSlashes(const char* path) {
   char* result = Util_SafeStrdup(path);
   char* out = result;
   for (const char* in = path; *in != '\0'; in++) {
      if (!(*in == '/' && out > result && out[-1] == '/')) {
         *out++ = *in;
      }
   }
   *out = '\0';
   return result;
}

} // namespace

void File_SplitName(const char* path, char** volume, char** directory, char** base) {
   const char* slash = strrchr(path, '/');
   // Counts the slash itself, so "/a/b" splits into "/a/" and "b". Without a slash the directory
   // is empty and the base is the whole path.
   size_t dirLength = slash == nullptr ? 0 : static_cast<size_t>(slash + 1 - path);
   if (volume != nullptr) {
      *volume = Util_SafeStrdup("");
   }
   if (directory != nullptr) {
      *directory = Util_SafeStrndup(path, dirLength);
   }
   if (base != nullptr) {
      *base = Util_SafeStrdup(path + dirLength);
   }
}

void File_GetPathName(const char* path, char** directory, char** base) {
   char* dir = nullptr;
   File_SplitName(path, nullptr, &dir, base);
   size_t length = strlen(dir);
   // Strips all trailing slashes: "/a//b" gives "/a", while "/b" gives an empty directory, not
   // "/".
   while (length > 0 && dir[length - 1] == '/') {
      dir[--length] = '\0';
   }
   if (directory != nullptr) {
      *directory = dir;
   } else {
      free(dir);
   }
}

char* File_FullPath(const char* path) {
   char* cwd = nullptr;
   if (!File_IsFullPath(path)) {
      cwd = File_Cwd(nullptr);
      if (cwd == nullptr) {
         return nullptr;
      }
      if (path == nullptr || *path == '\0') {
         return cwd;
      }
   }

   char* absolute = cwd == nullptr ? Util_SafeStrdup(path) : JoinPath(cwd, path);
   free(cwd);
   char* resolved = Posix_RealPath(absolute);
   if (resolved == nullptr) {
      // The file may not exist yet: resolve its directory and keep its name.
      char* dir = nullptr;
      char* base = nullptr;
      File_GetPathName(absolute, &dir, &base);
      char* resolvedDir = Posix_RealPath(dir);
      if (resolvedDir == nullptr) {
         resolvedDir = CollapseSlashes(dir);
      }
      // For a path such as "/new" the directory is empty here, and JoinPath supplies the slash
      // that File_GetPathName stripped.
      resolved = JoinPath(resolvedDir, base);
      free(resolvedDir);
      free(dir);
      free(base);
   }
   free(absolute);
   return resolved;
}

char* File_Cwd(const char* drive) {
   if (drive != nullptr && *drive != '\0') {
      Log("FILE: %s: Drive letter %s on Linux?\n", "File_Cwd", drive);
   }

   size_t size = kCwdBufferStep;
   char* buffer = static_cast<char*>(Util_SafeMalloc(size));
   while (getcwd(buffer, size) == nullptr) {
      if (errno != ERANGE) {
         // Saved first, because the reporting calls below may change errno before the caller sees
         // it.
         int err = errno;
         Msg_Append("@&!*@*@(msg.filePosix.getcwd)Unable to retrieve the current working "
                    "directory: %s. Check if the directory has been deleted or unmounted.\n",
                    Err_Errno2String(err));
         Warning("FILE: %s: getcwd() failed: %s\n", "File_Cwd", Err_Errno2String(err));
         free(buffer);
         errno = err;
         return nullptr;
      }
      free(buffer);
      // ERANGE means the buffer was too small, so the sizes tried are 1024, 2048, 3072 and so on.
      size += kCwdBufferStep;
      buffer = static_cast<char*>(Util_SafeMalloc(size));
   }
   char* cwd = Unicode_AllocWithLength(buffer, -1, STRING_ENCODING_DEFAULT);
   free(buffer);
   return cwd;
}
