// The per-user safe temporary directory and new temporary files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/file/file.h"
#include "lib/file/fileInt.h"
#include "lib/lock/userlock.h"
#include "lib/log/err.h"
#include "lib/log/log.h"
#include "lib/misc/filePath.h"
#include "lib/misc/posix.h"
#include "lib/misc/util.h"
#include "lib/string/str.h"
#include "lib/user/preference.h"

namespace {

// Finds or makes a private temporary directory for the effective user, and creates new files or
// directories under names not yet taken. File_GetSafeTmpDir answers from a cached path while that
// still passes the ownership and mode check; otherwise it picks a writable base directory and
// tries a fixed name, then existing suffixed names, then random ones. File_MakeTemp uses that
// directory unless its tag is a full path, and passes on to File_MakeTempEx and File_MakeTempEx2,
// which try numbered names until one can be created. Returned paths are heap strings owned by the
// caller.
constexpr char kProductDirPrefix[] = "zembla";
constexpr int kMaxSafeTmpDirAttempts = 251;
constexpr uint32_t kMaxTempAttempts = 0x3FFFFFFF;

MXUserExclLock* safeTmpDirLock;
// Owned here, and read or replaced only with safeTmpDirLock held. A failed search leaves the old
// value in place.
char* cachedSafeTmpDir;

bool IsGroupsMember(gid_t gid) {
   std::vector<gid_t> groups(64);
   for (;;) {
      int count = getgroups(static_cast<int>(groups.size()), groups.data());
      if (count >= 0) {
         groups.resize(static_cast<size_t>(count));
         break;
      }
      // EINVAL means the list did not fit. With 100 groups the first call fails at 64 slots, the
      // count query says 100, and the next call gets 101. The loop goes round again in case the
      // list has grown in between.
      if (errno != EINVAL) {
         Warning("FILE: %s: Couldn't getgroups\n", "FileIsGroupsMember");
         return false;
      }
      int needed = getgroups(0, nullptr);
      if (needed < 0) {
         Warning("FILE: %s: Couldn't getgroups\n", "FileIsGroupsMember");
         return false;
      }
      // The spare slot also keeps the size above zero, since getgroups with size 0 returns the
      // count without filling anything in.
      groups.resize(static_cast<size_t>(needed) + 1);
   }
   for (gid_t group : groups) {
      if (group == gid) {
         return true;
      }
   }
   return false;
}

// True when path is a directory the effective user may create files in.
bool FileIsWritableDir(const char* path) {
   struct stat st;
   if (Posix_Stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) {
      return false;
   }
   uid_t euid = geteuid();
   // Root is not held back by the mode bits, so they are not looked at.
   if (euid == 0) {
      return true;
   }
   mode_t writeSearch;
   // Just one permission class counts, as in the kernel: an owner facing mode 0577 is refused even
   // though others may write.
   if (st.st_uid == euid) {
      writeSearch = S_IWUSR | S_IXUSR;
   } else if (IsGroupsMember(st.st_gid)) {
      writeSearch = S_IWGRP | S_IXGRP;
   } else {
      writeSearch = S_IWOTH | S_IXOTH;
   }
   // Creating an entry takes both write and search permission, so both bits must be set. Mode
   // 01777 passes for a user who is neither owner nor group member.
   return (st.st_mode & writeSearch) == writeSearch;
}

// The directory for the safe temporary directory: the first writable candidate.
char* FileGetTmpDir(bool useConfiguration) {
   std::vector<char*> candidates;
   // The order of the pushes is the order of preference: the configured directory, TMPDIR, then
   // the fixed fallbacks, with the root last.
   if (useConfiguration) {
      candidates.push_back(Preference_GetString(nullptr, "tmpDirectory"));
   }
   candidates.push_back(Util_SafeStrdup(Posix_Getenv("TMPDIR")));
   candidates.push_back(Util_SafeStrdup("/tmp"));
   candidates.push_back(Util_SafeStrdup("~"));
   candidates.push_back(File_Cwd(nullptr));
   candidates.push_back(Util_SafeStrdup("/"));

   char* found = nullptr;
   // The loop runs on after a match because each candidate still has to be freed. The expanded
   // string of the match is what the caller receives.
   for (char* candidate : candidates) {
      if (found == nullptr && candidate != nullptr) {
         char* expanded = Util_ExpandString(candidate);
         if (expanded != nullptr && FileIsWritableDir(expanded)) {
            found = expanded;
         } else {
            free(expanded);
         }
      }
      free(candidate);
   }
   if (found == nullptr) {
      Warning("%s: Couldn't get a temporary directory\n", "FileGetTmpDir");
   }
   return found;
}

char* FileGetUserName(uid_t uid) {
   long size = sysconf(_SC_GETPW_R_SIZE_MAX);
   if (size <= 0) {
      Warning("%s: sysconf(_SC_GETPW_R_SIZE_MAX) failed.\n", "FileGetUserName");
      return nullptr;
   }
   char* buffer = static_cast<char*>(malloc(static_cast<size_t>(size)));
   if (buffer == nullptr) {
      Warning("%s: Not enough memory.\n", "FileGetUserName");
      return nullptr;
   }
   struct passwd pw;
   struct passwd* entry = nullptr;
   char* name = nullptr;
   if (Posix_Getpwuid_r(uid, &pw, buffer, static_cast<size_t>(size), &entry) != 0 ||
       entry == nullptr) {
      Warning("%s: Unable to retrieve the username associated with user ID %u.\n",
              "FileGetUserName", static_cast<unsigned>(uid));
   } else {
      // Copied because pw_name points into buffer, which is freed below.
      name = Util_SafeStrdup(entry->pw_name);
   }
   free(buffer);
   return name;
}

// Made now, or already there as a directory of uid's with nothing but 0700.
bool FileAcceptableSafeTmpDir(const char* path, uid_t uid) {
   // Trying mkdir first leaves no gap between a check and the creation: success means the
   // directory is new and belongs to this process's user.
   if (Posix_Mkdir(path, 0700) == 0) {
      return true;
   }
   if (errno != EEXIST) {
      return false;
   }
   // Lstat does not follow a symbolic link, so a link planted under this name fails the directory
   // test. The mask 05777 leaves out the set-group-ID bit, which a new directory can inherit from
   // its parent: 02700 passes, 0750 and 01700 do not.
   struct stat st;
   return Posix_Lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
          (st.st_mode & 05777) == 0700;
}

char* FileFindExistingSafeTmpDir(const char* baseDir, const char* userName, uid_t uid) {
   char** names = nullptr;
   int count = File_ListDirectory(baseDir, &names);
   if (count < 0) {
      return nullptr;
   }
   char* prefix = Str_SafeAsprintf(nullptr, "%s-%s-", kProductDirPrefix, userName);
   size_t prefixLength = strlen(prefix);
   char* found = nullptr;
   for (int i = 0; i < count; i++) {
      // The prefix alone does not settle whose directory it is: for user "ann" it also matches
      // "zembla-ann-lee-5". The owner check in FileAcceptableSafeTmpDir decides that.
      if (found == nullptr && strncmp(names[i], prefix, prefixLength) == 0) {
         char* path = Str_SafeAsprintf(nullptr, "%s%s%s", baseDir, "/", names[i]);
         if (FileAcceptableSafeTmpDir(path, uid)) {
            found = path;
         } else {
            free(path);
         }
      }
      // All names are freed, including those after the match, since the list belongs to this
      // method.
      free(names[i]);
   }
   free(names);
   free(prefix);
   return found;
}

char* FileCreateSafeTmpDir(const char* baseDir, const char* userName, uid_t uid) {
   char* path = nullptr;
   for (int attempt = 0; attempt < kMaxSafeTmpDirAttempts; attempt++) {
      // Drops the name of the previous attempt. The last one is kept until after the loop for the
      // warning.
      free(path);
      path = Str_SafeAsprintf(nullptr, "%s%s%s-%s-%u", baseDir, "/", kProductDirPrefix, userName,
                              FileSimpleRandom());
      if (FileAcceptableSafeTmpDir(path, uid)) {
         return path;
      }
   }
   Warning("%s: Failed to create a safe temporary directory, path \"%s\". The maximum "
           "number of attempts was exceeded.\n",
           "FileCreateSafeTmpDir", path);
   free(path);
   return nullptr;
}

char* FileFindSafeTmpDir(bool useConfiguration, uid_t uid) {
   char* baseDir = FileGetTmpDir(useConfiguration);
   if (baseDir == nullptr) {
      Warning("%s: FileGetTmpDir failed.\n", "File_GetSafeTmpDir");
      return nullptr;
   }
   char* userName = FileGetUserName(uid);
   // An unknown user name is not fatal: user ID 1000 then gives a directory called
   // "zembla-uid-1000".
   if (userName == nullptr) {
      Warning("%s: FileGetUserName failed, using numeric ID as username instead.\n",
              "File_GetSafeTmpDir");
      userName = Str_SafeAsprintf(nullptr, "uid-%d", static_cast<int>(uid));
   }

   char* dir = Str_SafeAsprintf(nullptr, "%s%s%s-%s", baseDir, "/", kProductDirPrefix, userName);
   // The plain name can be taken by something unacceptable, such as another user's directory.
   // Reusing an earlier suffixed directory comes before making a new one, so that directories do
   // not pile up with each search.
   if (!FileAcceptableSafeTmpDir(dir, uid)) {
      free(dir);
      dir = FileFindExistingSafeTmpDir(baseDir, userName, uid);
      if (dir == nullptr) {
         dir = FileCreateSafeTmpDir(baseDir, userName, uid);
      }
   }
   free(userName);
   free(baseDir);
   return dir;
}

char* PrefixedName(uint32_t number, void* data) {
   return Str_SafeAsprintf(nullptr, "%s%u", static_cast<const char*>(data), number);
}

} // namespace

char* File_GetSafeTmpDir(bool useConfiguration) {
   MXUserExclLock* lock =
       MXUser_CreateSingletonExclLock(&safeTmpDirLock, "getSafeTmpDirLock", 0xF0007086);
   // Held through the whole search, so concurrent callers settle on one directory.
   // FileSimpleRandom takes its own lock inside this one, which fixes the order of the two.
   MXUser_AcquireExclLock(lock);
   uid_t uid = geteuid();
   char* result;
   // The cached path is checked on each call, which also makes the directory again if it has been
   // removed. A cached path is returned whatever useConfiguration says.
   if (cachedSafeTmpDir != nullptr && FileAcceptableSafeTmpDir(cachedSafeTmpDir, uid)) {
      result = Util_SafeStrdup(cachedSafeTmpDir);
   } else {
      result = FileFindSafeTmpDir(useConfiguration, uid);
      if (result != nullptr) {
         free(cachedSafeTmpDir);
         // The cache keeps its own copy, so the caller can free the result without touching it.
         cachedSafeTmpDir = Util_SafeStrdup(result);
      }
   }
   MXUser_ReleaseExclLock(lock);
   return result;
}

int File_MakeTempEx2(const char* directory, bool createFile,
                     File_MakeTempCreateNameFunc* nameFunction, void* data, char** path) {
   if (directory == nullptr || nameFunction == nullptr) {
      errno = EFAULT;
      return -1;
   }
   *path = nullptr;
   const char* kind = createFile ? "file" : "directory";
   char* candidate = nullptr;
   uint32_t number = 0;
   for (uint32_t attempt = 0; attempt < kMaxTempAttempts; attempt++) {
      // Files get odd numbers and directories even ones, so the two never collide.
      number = ((number + ((FileSimpleRandom() >> 8) & 0xFF)) & ~1u) | (createFile ? 1 : 0);
      char* name = nameFunction(number, data);
      free(candidate);
      candidate = Str_SafeAsprintf(nullptr, "%s%s%s", directory, "/", name);
      free(name);

      // O_EXCL and mkdir both fail with EEXIST when the name is taken, so testing and creating are
      // one step. For a directory the success value is mkdir's 0, not a descriptor to close.
      int fd = createFile ? Posix_Open(candidate, O_CREAT | O_EXCL | O_RDWR, 0600)
                          : Posix_Mkdir(candidate, 0700);
      if (fd != -1) {
         *path = candidate;
         return fd;
      }
      // Another number helps only when the name was taken. Other errors, such as a missing
      // directory, end the search at once.
      if (errno != EEXIST) {
         int err = errno;
         Log("FILE: Failed to create temporary %s \"%s\": %s.\n", kind, candidate,
             Err_Errno2String(err));
         free(candidate);
         errno = err;
         return -1;
      }
   }
   Warning("FILE: Failed to create temporary %s \"%s\": The name space is full.\n", kind,
           candidate);
   free(candidate);
   errno = EAGAIN;
   return -1;
}

int File_MakeTempEx(const char* directory, const char* prefix, char** path) {
   return File_MakeTempEx2(directory, true, PrefixedName, const_cast<char*>(prefix), path);
}

int File_MakeTemp(const char* tag, char** path) {
   char* directory = nullptr;
   char* prefix = nullptr;
   // A full path such as "/var/x" supplies both directory and prefix, giving names like
   // "/var/x37". Otherwise the tag is just the prefix inside the safe temporary directory.
   if (tag != nullptr && File_IsFullPath(tag)) {
      File_GetPathName(tag, &directory, &prefix);
   } else {
      directory = File_GetSafeTmpDir(true);
      if (directory == nullptr) {
         *path = nullptr;
         return -1;
      }
      prefix = Util_SafeStrdup(tag != nullptr ? tag : kProductDirPrefix);
   }
   int fd = File_MakeTempEx(directory, prefix, path);
   // Keeps the errno of a failed creation for the caller across the two frees.
   int err = errno;
   free(directory);
   free(prefix);
   errno = err;
   return fd;
}
