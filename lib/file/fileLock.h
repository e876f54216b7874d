// Advisory file locks shared by processes and by hosts that share a file system.
#pragma once

#include <cstdint>

struct MsgList;
struct FileLockToken;

// FileLock_Lock's wait for ever.
constexpr uint32_t FILELOCK_WAIT_FOREVER = 0xFFFFFFFFu;

// Locks filePath for reading (shared) or writing (exclusive), waiting at most msecMaxWait
// milliseconds (0: try once). Returns a token to hand to FileLock_Unlock, or null with *err
// set to the error number, 0 meaning the wait timed out; a failure also appends a catalogue
// message to *msgs when msgs is not null. Thread safe; the lock is between processes.
FileLockToken* FileLock_Lock(const char* filePath, bool readOnly, uint32_t msecMaxWait, int* err,
                             MsgList** msgs);

// Releases and frees the token; false with *err (and a message) when that failed.
bool FileLock_Unlock(FileLockToken* token, int* err, MsgList** msgs);
