// Lock-protocol internals: member records, identities and the portable lock.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/file/fileIO.h"

constexpr uint32_t FILELOCK_TOKEN_SIGNATURE = 0x4B434C46; // "FLCK" in memory order
constexpr size_t FILELOCK_DATA_SIZE = 512;                // a member file, exactly

struct FileLockToken {
   uint32_t signature;
   bool portable;
   char* pathName;          // normalised path of the locked file
   char* memberFilePath;    // portable: the member file, or fileLockImplicitReadToken
   FileIODescriptor lockFd; // host kernel: the open lock file
};

// Marks a shared lock that needed no member file (the lock directory is read-only).
extern char fileLockImplicitReadToken[];

struct FileLockEntryDirectory {
   std::string name;
   uint32_t ageMsec;
   bool marked; // seen in the last scan
};

struct LockValues {
   std::string machineID;
   std::string executionID;
   std::string lockType; // "S" or "X"
   std::optional<std::string> locationChecksum;
   std::string memberName;
   uint32_t lamportNumber = 0;
   // The caller's own values only:
   uint32_t waitTime = 0;        // milliseconds slept so far
   uint32_t msecMaxWaitTime = 0; // 0: try once; FILELOCK_WAIT_FOREVER: no limit
   uint32_t sleeps = 0;          // FileLockSleeper calls so far
   std::vector<FileLockEntryDirectory> watched;
};

// This host's machine id text: base64 of the host-name hash and the hardware id, with "/"
// replaced by "-". Computed once.
const char* FileLockGetMachineID(void);
// "<pid>-<start time>(<command>)" of a live process, "<pid>-0" when its stat line cannot be
// read, or null when there is no such process. Caller frees.
char* FileLockProcessDescriptor(pid_t pid);
// This process's execution id, recomputed in a forked child.
const char* FileLockGetExecutionID(void);
// Reads "%d-%Lu" or a bare "%d" (start time 0); false on anything else or a negative pid.
bool FileLockParseProcessDescriptor(const char* text, pid_t* pid, uint64_t* startTime);
// False when the process of executionID has gone or its pid has been reused.
bool FileLockValidExecutionID(const char* executionID);
// "%u" of the hash of the path's bytes (taken as signed).
std::string FileLockLocationChecksum(const char* path);
bool FileLockMachineIDMatch(const std::string& mine, const std::string& theirs);

// The member record of values: one line, NUL-padded to FILELOCK_DATA_SIZE bytes.
void FileLockFormatMember(const LockValues& values, char* buffer);
// Parses a member record's text (an older layout included) into values; false when the
// record is problematic. fields gets the text's fields for the log.
bool FileLockParseMember(const char* text, LockValues* values, std::vector<std::string>* fields);
// Reads member fileName of lockDir; ENOENT when it is gone or was problematic (and
// deleted), another error number on failure.
int FileLockMemberValues(const char* lockDir, const char* fileName, LockValues* values);

// Milliseconds that the n-th sleep (from 1) of a waiting locker lasts.
uint32_t FileLockSleepMsec(uint32_t n);

// The full path of filePath's directory, "/" and its name; null when that fails.
char* FileLockNormalizePath(const char* filePath);

// Portable locks of a normalised path: a member file in the path's ".lck" directory.
// On failure the result is null and *err the error number, 0 for a time-out.
FileLockToken* FileLockIntrinsicPortable(const char* pathName, bool exclusive,
                                         uint32_t msecMaxWaitTime, int* err);
// Releases a portable token's member file; the error number of its deletion.
int FileUnlockIntrinsicPortable(FileLockToken* token);
