// System calls that take and give UTF-8 text, converting at the boundary to the current
// code set. A path that cannot be converted fails like the call itself, with errno EINVAL;
// a null path (or name) fails with errno EFAULT; otherwise the call's result and errno pass
// through.
#pragma once

#include <cstddef>
#include <cstdio>
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

// The mode argument is read only when the flags ask to create.
int Posix_Open(const char* pathName, int flags, ...);
FILE* Posix_Fopen(const char* pathName, const char* mode);
int Posix_Stat(const char* pathName, struct stat* statbuf);
int Posix_Lstat(const char* pathName, struct stat* statbuf);
int Posix_Statfs(const char* pathName, struct statfs* statfsbuf);
int Posix_Rename(const char* fromPathName, const char* toPathName);
int Posix_Unlink(const char* pathName);
int Posix_Rmdir(const char* pathName);
int Posix_Mkdir(const char* pathName, mode_t mode);
int Posix_Access(const char* pathName, int mode);
// access checked with the effective ids.
int Posix_EuidAccess(const char* pathName, int mode);
DIR* Posix_OpenDir(const char* pathName);

// New UTF-8 strings the caller frees, or null.
char* Posix_RealPath(const char* pathName);
char* Posix_ReadLink(const char* pathName);

// The value in UTF-8, or null when unset. The result belongs to a process-wide cache: it
// stays valid until the variable has changed value twice more. Thread safe.
const char* Posix_Getenv(const char* name);

// UTF-8 copies in one process-wide record that each call replaces; null when there is no
// entry (errno ENOMEM when a string cannot be converted). Not reentrant.
struct passwd* Posix_Getpwnam(const char* name);
struct passwd* Posix_Getpwuid(uid_t uid);

// Reentrant form: UTF-8 strings packed into the caller's buffer. Returns 0 (with *ppw null
// when there is no entry), the system call's error, ENOMEM or ERANGE.
int Posix_Getpwuid_r(uid_t uid, struct passwd* pw, char* buf, size_t size, struct passwd** ppw);

// dlopen of a UTF-8 path.
void* Posix_Dlopen(const char* pathName, int flags);
