// Small process helpers: safe allocation, thread id, file-name expansion, sleeping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Replaces the home directory in tilde expansion when set (UTF-8). Nothing sets it by default.
extern char* gHomeDirOverride;

// The calling thread's kernel thread id, asked of the kernel once per thread.
pid_t Util_ThreadId(void);

// Expands a leading "~" or "~user" and "$NAME" references (letters, digits, "_"; no braces).
// "$PID" and "$USER" have built-in values when no such variable is set; unset names expand
// to "". Returns a new string the caller frees, or null (too many pieces, no memory).
char* Util_ExpandString(const char* fileName);

// Allocation that never fails: a failure stops the process through Panic. A zero-size
// request may return null.
void* Util_SafeMalloc(size_t size);
void* Util_SafeCalloc(size_t count, size_t size);
// Null in gives null out.
char* Util_SafeStrdup(const char* s);
// Copies up to the first NUL or maxLength bytes, always NUL-terminated; null in gives null.
char* Util_SafeStrndup(const char* s, size_t maxLength);

// Canonical absolute form of a UTF-8 path with every link resolved (Posix_RealPath), or null.
char* Util_CanonicalPath(const char* path);

// Sleeps at least this long on the monotonic clock, making up early wake-ups by signals.
void Util_Usleep(long microseconds);
