// Text conversion at the system-call boundary, shared by the POSIX wrappers.
#pragma once

// Converts a UTF-8 text to the current code set into a new buffer (*out, freed with
// PosixFree). A null text gives null and true; a text that cannot be converted gives false
// with errno EINVAL. On success errno is as before.
bool PosixConvertToCurrent(const char* in, char** out);

// As PosixConvertToCurrent for an argument the calls require: a null text fails with
// errno EFAULT, as the kernel would, without reaching C library code that would crash on it.
bool PosixConvertPath(const char* in, char** out);

// New UTF-8 copy of a NUL-terminated text in the current code set; null for null. Text that
// the current code set cannot describe stops the process.
char* PosixConvertToUtf8(const char* in);

// free() that leaves errno as the wrapped call set it.
void PosixFree(void* p);
