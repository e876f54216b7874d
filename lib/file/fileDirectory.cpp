// Directory creation, recursive deletion and listing.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/file/file.h"
#include "lib/file/fileInt.h"
#include "lib/log/log.h"
#include "lib/misc/hashTable.h"
#include "lib/misc/posix.h"
#include "lib/misc/util.h"
#include "lib/string/str.h"
#include "lib/unicode/unicode.h"

namespace {

// Three U+FFFD replacement characters stand for a name that is not UTF-8.
constexpr char kUnconvertibleName[] = "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD";

struct NameCollector {
   char** names;
   int count;
};

int CollectName(const void* key, void*, void* clientData, const HashTable*) {
   NameCollector* collector = static_cast<NameCollector*>(clientData);
   collector->names[collector->count++] = const_cast<char*>(static_cast<const char*>(key));
   return 0;
}

int FreeName(const void* key, void*, void*, const HashTable*) {
   free(const_cast<void*>(key));
   return 0;
}

char* ListedName(const char* name, const char* directory) {
   if (Unicode_IsBufferValid(name, -1, STRING_ENCODING_UTF8)) {
      return Util_SafeStrdup(name);
   }
   char* escaped = Unicode_EscapeBuffer(name, -1, STRING_ENCODING_UTF8);
   Warning("%s: file '%s' in directory '%s' cannot be converted to UTF8\n", "File_ListDirectory",
           escaped, directory);
   free(escaped);
   return Util_SafeStrdup(kUnconvertibleName);
}

} // namespace

bool File_CreateDirectoryEx(const char* path, int mode) {
   return Posix_Mkdir(path, static_cast<mode_t>(mode)) == 0;
}

bool File_CreateDirectory(const char* path) {
   return File_CreateDirectoryEx(path, 0777);
}

bool File_DeleteEmptyDirectory(const char* path) {
   return Posix_Rmdir(path) == 0;
}

bool File_CreateDirectoryHierarchyEx(const char* path, int mode, char** topmost) {
   if (topmost != nullptr) {
      *topmost = nullptr;
   }
   if (path == nullptr || *path == '\0') {
      return true;
   }
   size_t length = strlen(path);
   char* prefix = Util_SafeStrdup(path);
   bool ok = true;
   // Each component ends before a "/" or at the end; runs of "/" end nothing.
   for (size_t end = 1; end <= length && ok; end++) {
      bool componentEnd = end == length || path[end] == '/';
      if (!componentEnd || path[end - 1] == '/') {
         continue;
      }
      prefix[end] = '\0';
      if (File_CreateDirectoryEx(prefix, mode)) {
         if (topmost != nullptr && *topmost == nullptr) {
            *topmost = Util_SafeStrdup(prefix);
         }
      } else if (!File_IsDirectory(prefix)) {
         ok = false;
      }
      prefix[end] = path[end];
   }
   free(prefix);
   return ok;
}

bool File_CreateDirectoryHierarchy(const char* path, char** topmost) {
   return File_CreateDirectoryHierarchyEx(path, 0777, topmost);
}

bool File_DeleteDirectoryTree(const char* path) {
   if (Posix_EuidAccess(path, F_OK) != 0) {
      int err = errno;
      if (err == ENOSYS) {
         err = FileAttributes(path, nullptr);
      }
      if (err == ENOENT || err == ENOTDIR) {
         return true; // nothing to delete
      }
   }

   char** names = nullptr;
   int count = File_ListDirectory(path, &names);
   if (count < 0) {
      return false;
   }

   bool sawError = false;
   for (int i = 0; i < count; i++) {
      char* child = Str_SafeAsprintf(nullptr, "%s/%s", path, names[i]);
      struct stat st;
      if (Posix_Lstat(child, &st) == -1) {
         sawError = true;
      } else if (S_ISDIR(st.st_mode)) {
         sawError |= !File_DeleteDirectoryTree(child);
      } else {
         sawError |= FileDeletion(child, false) != 0;
      }
      free(child);
      free(names[i]);
   }
   free(names);

   if (!sawError) {
      sawError = !File_DeleteEmptyDirectory(path);
   }
   return !sawError;
}

int File_ListDirectory(const char* path, char*** names) {
   DIR* dir = Posix_OpenDir(path);
   if (dir == nullptr) {
      return -1;
   }

   HashTable* table = names != nullptr ? HashTable_Alloc(256, HASH_STRING_KEY, nullptr) : nullptr;
   int count = 0;
   int readErrno;
   for (;;) {
      errno = 0;
      struct dirent* entry = readdir(dir);
      if (entry == nullptr) {
         readErrno = errno;
         break;
      }
      if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) {
         continue;
      }
      if (table == nullptr) {
         count++;
         continue;
      }
      char* name = ListedName(entry->d_name, path);
      if (HashTable_Insert(table, name, nullptr)) {
         count++;
      } else {
         free(name); // a name seen before is listed once
      }
   }
   closedir(dir);

   if (readErrno != 0) {
      if (table != nullptr) {
         HashTable_ForEach(table, FreeName, nullptr);
         HashTable_Free(table);
      }
      errno = readErrno;
      return -1;
   }
   if (table != nullptr) {
      NameCollector collector{
          static_cast<char**>(Util_SafeMalloc(sizeof(char*) * (count > 0 ? count : 1))), 0};
      HashTable_ForEach(table, CollectName, &collector);
      HashTable_Free(table);
      *names = collector.names;
   }
   return count;
}
