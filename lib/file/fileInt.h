// File-library internals shared with the lock protocol; they return error numbers.
#pragma once

#include <sys/types.h>

#include <cstdint>

enum FileType {
   FILE_TYPE_REGULAR = 0,
   FILE_TYPE_DIRECTORY = 1,
   FILE_TYPE_BLOCKDEVICE = 2,
   FILE_TYPE_CHARDEVICE = 3,
   FILE_TYPE_SYMLINK = 4,
   FILE_TYPE_UNCERTAIN = 7,
};

struct FileData {
   int64_t fileAccessTime;       // seconds
   int64_t fileStatusChangeTime; // seconds
   int64_t fileModificationTime; // seconds
   uint64_t fileSize;
   FileType fileType;
   mode_t fileMode;
   uid_t fileOwner;
   gid_t fileGroup;
};

// stat (links followed) into data, which may be null; 0 or the error number.
int FileAttributes(const char* path, FileData* data);

// Deletes path; with handleLink, a symbolic link's target first (a missing one is no
// error), then the link. 0 or the error number.
int FileDeletion(const char* path, bool handleLink);

// A process-wide pseudo-random number. Thread safe.
uint32_t FileSimpleRandom(void);

// Sleeps between the bounds (equal bounds: exactly that long); returns the milliseconds.
uint32_t FileSleeper(uint32_t msecMinSleepTime, uint32_t msecMaxSleepTime);

// The sleep behind FileSleeper; tests replace it to run time-outs without waiting.
extern void (*fileSleepFunction)(long microseconds);
