// Path-level file routines: tests, deletion, directories, copies, paths, temporary files.
// Paths are UTF-8. Returned strings are newly allocated (malloc) and freed by the caller.
// User-visible failures leave a catalogue message in the thread's pending-message list.
#pragma once

#include <cstdint>

#include "lib/file/fileIO.h"

// True when the path exists (a null path is false with errno EFAULT).
bool File_Exists(const char* path);
// True when the path's attributes (links followed) can be read and name a directory.
bool File_IsDirectory(const char* path);
// True when lstat succeeds and the path itself is a symbolic link.
bool File_IsSymLink(const char* path);

// Size in bytes or modification time in seconds, -1 on failure.
int64_t File_GetSize(const char* path);
int64_t File_GetModTime(const char* path);

// Deletes the path; for a symbolic link, the file it points to first (a missing one is no
// error), then the link. 0 on success, -1 with errno on failure.
int File_Unlink(const char* path);
// Like File_Unlink, but a missing path counts as success.
int File_UnlinkIfExists(const char* path);

bool File_CreateDirectoryEx(const char* path, int mode);
bool File_CreateDirectory(const char* path); // mode 0777 before the umask
bool File_DeleteEmptyDirectory(const char* path);
// Creates every missing directory along path; true when all of it exists as directories.
// *topmost (when given) gets the first directory this call created, or stays null.
bool File_CreateDirectoryHierarchyEx(const char* path, int mode, char** topmost);
bool File_CreateDirectoryHierarchy(const char* path, char** topmost);
// Deletes the directory and everything under it; true only when all of it went.
bool File_DeleteDirectoryTree(const char* path);

// Number of entries other than "." and "..", each name once, or -1 with errno. *names
// (when given) gets a malloc'ed array of malloc'ed names in no particular order.
int File_ListDirectory(const char* path, char*** names);

// Copies from the source's current position to its end, in 8192-byte blocks.
bool File_CopyFromFdToFd(FileIODescriptor* source, FileIODescriptor* destination);
// Copies into a new (or, with overwrite, emptied) file; deletes it after a failed copy.
bool File_CopyFromFdToName(FileIODescriptor* source, const char* name, bool overwrite);
bool File_Copy(const char* sourceName, const char* destinationName, bool overwrite);
// rename, or copy and delete when rename fails; *asRename (when given) tells which.
bool File_Move(const char* oldName, const char* newName, bool* asRename);
// Gives newName oldName's permission bits and renames newName over oldName.
bool File_Replace(const char* oldName, const char* newName);

// volume is always empty; directory ends with the last "/"; base is the rest.
void File_SplitName(const char* path, char** volume, char** directory, char** base);
// Like File_SplitName without the volume, with trailing "/" removed from the directory.
void File_GetPathName(const char* path, char** directory, char** base);
// Absolute form (resolved when the file, or else its directory, exists), or null.
char* File_FullPath(const char* path);
// The current directory, or null; drive letters mean nothing here.
char* File_Cwd(const char* drive);

// Available or total bytes of the file system holding path; all bits set on failure.
uint64_t File_GetFreeSpace(const char* path, bool doNotAscend);
uint64_t File_GetCapacity(const char* path);

// The calling user's private temporary directory (mode 0700, owned by the user), or null.
// TMPDIR, and with useConfiguration the "tmpDirectory" preference, choose where it lives.
char* File_GetSafeTmpDir(bool useConfiguration);

// Names a temporary file or directory from a number that differs on every attempt.
typedef char* File_MakeTempCreateNameFunc(uint32_t number, void* data);

// Creates a new file (O_EXCL, 0600) or directory (0700) in directory; the descriptor
// (0 for a directory) and *path, or -1 with errno.
int File_MakeTempEx2(const char* directory, bool createFile,
                     File_MakeTempCreateNameFunc* nameFunction, void* data, char** path);
// A new file named prefix followed by a number.
int File_MakeTempEx(const char* directory, const char* prefix, char** path);
// A new file named after tag: in tag's own directory when tag is absolute, else in the
// safe temporary directory (prefix "zembla" when tag is null).
int File_MakeTemp(const char* tag, char** path);
