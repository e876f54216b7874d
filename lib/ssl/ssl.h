// Run-time loading of OpenSSL: the program links no OpenSSL symbol; both libraries are opened
// here and every function the system uses is reached through its pointer in the generated
// table (lib/ssl/sslFunctions.h) and through the wrapper of the same name.
#pragma once

#include <cstdint>

// Returns a new directory text (freed by the loader) or null.
typedef char* (*SSLLibDirProvider)(const char* libDir, uintptr_t providerArg);

// Opens both libraries, checks the version, resolves every function, initialises OpenSSL and
// its thread support. Any thread may call it any number of times; only the first call does
// the work. Without a provider the directory is libDir, or "/usr/lib/zembla" when it is null.
// Every failure stops the process through Panic.
void SSLLoadSharedLibraries(SSLLibDirProvider provider = nullptr, const char* libDir = nullptr,
                            uintptr_t providerArg = 0);

// True once SSLLoadSharedLibraries has finished; read without a lock.
bool SSL_IsLoaded(void);

// The library search: next to the loader's module and the executable (unless the process is
// set-user-id), then the directory templates, then the bare library names through the system
// path. On success both handles are open; on failure both are null and nothing stays open.
bool SSLOpenLibraries(const char* libDir, bool checkVersion, void** cryptoHandle, void** sslHandle);
// Tries the two places relative to the directory of `path` (the part before its last "/").
bool SSLOpenLibrariesDerived(const char* path, bool checkVersion, void** cryptoHandle,
                             void** sslHandle);
// Opens one candidate pair; with checkVersion the crypto library's version must be greater
// than 0x10001FFF.
bool SSLOpenLibraryPair(const char* cryptoPath, const char* sslPath, bool checkVersion,
                        void** cryptoHandle, void** sslHandle);

// Opens one library file; Posix_Dlopen unless a test replaced it.
typedef void* (*SSLLibraryOpener)(const char* path, int flags);
extern SSLLibraryOpener sslLibraryOpener;

// OpenSSL's thread-support call-backs, installed by the loader.
void SSLLockingCallback(int mode, int n, const char* file, int line);
unsigned long SSLThreadIdCallback(void);
int SSLAddLockCallback(int* counter, int amount, int type, const char* file, int line);
// Warns when the installed locking call-back is no longer this module's.
void SSLCheckLockingCallback(void);
