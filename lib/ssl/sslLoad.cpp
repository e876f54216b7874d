// Finding, opening and initialising OpenSSL at run time, and its thread-support call-backs.
// Calls OpenSSL only through the wrappers' old names, so it includes none of OpenSSL's headers.
#include "lib/ssl/ssl.h"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/lock/userlock.h"
#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/misc/hostinfo.h"
#include "lib/misc/id.h"
#include "lib/misc/posix.h"
#include "lib/misc/util.h"
#include "lib/ssl/sslFunctionTable.h"
#include "lib/ssl/sslWrappers.h"
#include "lib/string/str.h"
#include "lib/user/preference.h"

// Opens a crypto and TLS library pair at run time, fills the wrappers' function pointers from
// sslFunctionTable and starts OpenSSL up. SSLLoadSharedLibraries drives this under sslStateLock:
// it settles a directory, lets SSLOpenLibraries try candidate paths, resolves the symbols, and
// only then calls OpenSSL through the pointers. The lock array and the call-backs come next, and
// sslLoaded is set last, which publishes everything before it to other threads. A missing library
// pair or an unresolved symbol ends in Panic, so a normal return means that loading is complete.
static const char* const SSL_CRYPTO_LIBRARY = "libcrypto.so.3";
static const char* const SSL_TLS_LIBRARY = "libssl.so.3";
static const char* const SSL_DEFAULT_LIBDIR = "/usr/lib/zembla";
// RTLD_GLOBAL puts the crypto library's symbols in the scope of libraries loaded later, which is
// how the TLS library, opened second, can bind to them.
static const int SSL_DLOPEN_FLAGS = RTLD_LAZY | RTLD_GLOBAL;
// An exclusive bound: a library reporting exactly 0x10001FFF is turned down, and 0x10002000 is the
// lowest number accepted.
static const unsigned long SSL_VERSION_ABOVE = 0x10001FFF;
static const MX_Rank SSL_STATE_LOCK_RANK = 0xF0007085;
// OpenSSL 3's OPENSSL_INIT_NO_ATEXIT: no clean-up of the library registered with atexit.
static const uint64_t SSL_INIT_NO_ATEXIT = 0x00080000;

// Both libraries of a pair are opened through this pointer, but looked up and closed with dlsym
// and dlclose, so a replacement must return handles those two accept.
SSLLibraryOpener sslLibraryOpener = Posix_Dlopen;

static MXUserRecLock* sslStateLock;
// The release store at the end of loading pairs with the acquire load in SSL_IsLoaded: a thread
// that reads true also sees the handles, the function pointers and sslLocks.
static std::atomic<bool> sslLoaded;
static void* sslCryptoHandle;
static void* sslTlsHandle;
static MXUserExclLock** sslLocks;
// True only when loading installed SSLLockingCallback itself; otherwise SSLCheckLockingCallback
// has nothing to compare.
static bool sslOwnLockingCallback;

bool SSL_IsLoaded(void) {
   return sslLoaded.load(std::memory_order_acquire);
}

// Opens both libraries or neither. On false both handles are null again, so the caller can go
// straight on to its next candidate path.
bool SSLOpenLibraryPair(const char* cryptoPath, const char* sslPath, bool checkVersion,
                        void** cryptoHandle, void** sslHandle) {
   *sslHandle = nullptr;
   *cryptoHandle = sslLibraryOpener(cryptoPath, SSL_DLOPEN_FLAGS);
   if (*cryptoHandle != nullptr) {
      *sslHandle = sslLibraryOpener(sslPath, SSL_DLOPEN_FLAGS);
   }
   if (*sslHandle != nullptr) {
      if (!checkVersion) {
         return true;
      }
      // dlerror keeps the last message until it is read. Emptying it first means that a message
      // found after dlsym belongs to this lookup.
      dlerror();
      void* versionFn = dlsym(*cryptoHandle, "OpenSSL_version_num");
      const char* error = dlerror();
      // A library without the version symbol stops the process here, whereas one that is merely
      // too old is closed and the search goes on.
      if (error != nullptr) {
         Panic("DLSYM: Failed to resolve %s: %s\n", "OpenSSL_version_num", error);
      }
      if (versionFn != nullptr &&
          reinterpret_cast<unsigned long (*)(void)>(versionFn)() > SSL_VERSION_ABOVE) {
         return true;
      }
   }
   // Reached when an open failed or the version was too low. The TLS library goes first because it
   // depends on the crypto library.
   if (*sslHandle != nullptr) {
      dlclose(*sslHandle);
      *sslHandle = nullptr;
   }
   if (*cryptoHandle != nullptr) {
      dlclose(*cryptoHandle);
      *cryptoHandle = nullptr;
   }
   return false;
}

// Looks beside the file that path names, then in a libdir tree below the same directory. For
// "/opt/app/bin/tool" the last slash is at index 12, so the first candidate is
// "/opt/app/bin/libcrypto.so.3" and the second
// "/opt/app/bin/libdir/lib/libcrypto.so.3/libcrypto.so.3".
bool SSLOpenLibrariesDerived(const char* path, bool checkVersion, void** cryptoHandle,
                             void** sslHandle) {
   const char* slash = strrchr(path, '/');
   if (slash == nullptr) {
      Warning("%s: Valid path not specified (%s).\n", "SSLOpenLibrariesDerived", path);
      return false;
   }
   int dirLen = static_cast<int>(slash - path);

   // Width and precision are both dirLen, so exactly the characters before the slash are printed
   // and path needs no cut copy.
   char* crypto = Str_SafeAsprintf(nullptr, "%*.*s/%s", dirLen, dirLen, path, SSL_CRYPTO_LIBRARY);
   char* tls = Str_SafeAsprintf(nullptr, "%*.*s/%s", dirLen, dirLen, path, SSL_TLS_LIBRARY);
   bool opened = SSLOpenLibraryPair(crypto, tls, checkVersion, cryptoHandle, sslHandle);
   free(crypto);
   free(tls);
   if (opened) {
      return true;
   }

   crypto = Str_SafeAsprintf(nullptr, "%*.*s/libdir/lib/%s/%s", dirLen, dirLen, path,
                             SSL_CRYPTO_LIBRARY, SSL_CRYPTO_LIBRARY);
   tls = Str_SafeAsprintf(nullptr, "%*.*s/libdir/lib/%s/%s", dirLen, dirLen, path, SSL_TLS_LIBRARY,
                          SSL_TLS_LIBRARY);
   opened = SSLOpenLibraryPair(crypto, tls, checkVersion, cryptoHandle, sslHandle);
   free(crypto);
   free(tls);
   return opened;
}

// Tries one directory template; the library name fills every "%s" after the directory.
static bool SSLOpenFromTemplate(const char* format, bool nameTwice, const char* libDir,
                                bool checkVersion, void** cryptoHandle, void** sslHandle) {
   char* crypto =
       nameTwice ? Str_SafeAsprintf(nullptr, format, libDir, SSL_CRYPTO_LIBRARY, SSL_CRYPTO_LIBRARY)
                 : Str_SafeAsprintf(nullptr, format, libDir, SSL_CRYPTO_LIBRARY);
   char* tls = nameTwice
                   ? Str_SafeAsprintf(nullptr, format, libDir, SSL_TLS_LIBRARY, SSL_TLS_LIBRARY)
                   : Str_SafeAsprintf(nullptr, format, libDir, SSL_TLS_LIBRARY);
   bool opened = SSLOpenLibraryPair(crypto, tls, checkVersion, cryptoHandle, sslHandle);
   free(crypto);
   free(tls);
   return opened;
}

bool SSLOpenLibraries(const char* libDir, bool checkVersion, void** cryptoHandle,
                      void** sslHandle) {
   // A set-user-id program must not pick up libraries from where its invoker can write.
   if (!Id_IsSetUGid()) {
      // The address of this very function identifies the module to ask about. A null or relative
      // answer is passed over.
      char* path = Hostinfo_GetLibraryPath(reinterpret_cast<void*>(&SSLOpenLibraries));
      bool opened = path != nullptr && path[0] == '/' &&
                    SSLOpenLibrariesDerived(path, checkVersion, cryptoHandle, sslHandle);
      free(path);
      if (opened) {
         return true;
      }
      path = Hostinfo_GetModulePath(1);
      opened =
          path != nullptr && SSLOpenLibrariesDerived(path, checkVersion, cryptoHandle, sslHandle);
      free(path);
      if (opened) {
         return true;
      }
   }
   // With a null directory the search ends here, before the templates and also before the loader's
   // own search path.
   if (libDir == nullptr) {
      return false;
   }

   // Tried in order, from the most specific layout to the plainest. nameTwice must agree with the
   // format: true for three "%s", false for two, or the arguments would not fit it. With
   // "/usr/lib/zembla" the second entry gives "/usr/lib/zembla/lib/libcrypto.so.3/libcrypto.so.3".
   static const struct {
      const char* format;
      bool nameTwice;
   } templates[] = {
       {"%s/lib/%s-i386/%s", true},
       {"%s/lib/%s/%s", true},
       {"%s/lib/%s", false},
       {"%s/%s", false},
   };
   for (const auto& t : templates) {
      if (SSLOpenFromTemplate(t.format, t.nameTwice, libDir, checkVersion, cryptoHandle,
                              sslHandle)) {
         return true;
      }
   }
   // The system's own copy, through the dynamic loader's search path.
   return SSLOpenLibraryPair(SSL_CRYPTO_LIBRARY, SSL_TLS_LIBRARY, checkVersion, cryptoHandle,
                             sslHandle);
}

// Needs both handles open, and must finish before any wrapper is called. Entries marked
// SSL_TREATMENT_NONE are skipped, so their pointers are left untouched.
static void SSLResolveFunctions(void) {
   for (size_t i = 0; i < sslFunctionCount; i++) {
      const SSLFunctionEntry& entry = sslFunctionTable[i];
      void* address;
      switch (entry.treatment) {
      case SSL_TREATMENT_NONE:
         continue;
      case SSL_TREATMENT_SHIM:
         address = entry.shim;
         break;
      case SSL_TREATMENT_SAME:
      case SSL_TREATMENT_RENAMED: {
         dlerror();
         address =
             dlsym(entry.library == SSL_LIBRARY_SSL ? sslTlsHandle : sslCryptoHandle, entry.symbol);
         const char* error = dlerror();
         if (error != nullptr) {
            Panic("DLSYM: Failed to resolve %s: %s\n", entry.symbol, error);
         }
         break;
      }
      default:
         NOT_REACHED();
      }
      // The pointer variables have each their own function type; copy the address bytes.
      memcpy(entry.pointer, &address, sizeof address);
   }
}

// Makes one lock per slot OpenSSL asks for, since SSLLockingCallback uses the slot number as an
// index. The count comes through a wrapper, so the functions must be resolved by now.
static void SSLCreateLocks(void) {
   int count = CRYPTO_num_locks();
   sslLocks = static_cast<MXUserExclLock**>(Util_SafeCalloc(count, sizeof *sslLocks));
   for (int i = 0; i < count; i++) {
      char name[32];
      Str_Sprintf(name, sizeof name, "sslLock_%u", static_cast<unsigned>(i));
      sslLocks[i] = MXUser_CreateExclLock(name, 0);
   }
}

// Later calls return at once, so only the arguments of the call that completes the loading have
// any effect. The provider must return a string that free can release, or null.
void SSLLoadSharedLibraries(SSLLibDirProvider provider, const char* libDir, uintptr_t providerArg) {
   if (SSL_IsLoaded()) {
      return;
   }
   Preference_Init();

   MXUserRecLock* lock =
       MXUser_CreateSingletonRecLock(&sslStateLock, "sslStateLock", SSL_STATE_LOCK_RANK);
   MXUser_AcquireRecLock(lock);
   // Another thread may have finished loading between the first check and getting the lock.
   if (SSL_IsLoaded()) {
      MXUser_ReleaseRecLock(lock);
      return;
   }

   char* dir;
   if (provider != nullptr) {
      // The provider may take its time or load OpenSSL itself; it runs without the lock.
      MXUser_ReleaseRecLock(lock);
      dir = provider(libDir, providerArg);
      MXUser_AcquireRecLock(lock);
      // The lock was given up during the provider call, so the state has to be checked once more;
      // the directory is then not needed.
      if (SSL_IsLoaded()) {
         free(dir);
         MXUser_ReleaseRecLock(lock);
         return;
      }
   } else {
      dir = Util_SafeStrdup(libDir != nullptr ? libDir : SSL_DEFAULT_LIBDIR);
   }

   if (!SSLOpenLibraries(dir, true, &sslCryptoHandle, &sslTlsHandle)) {
      Panic("%s: Failed to load OpenSSL libraries. libdir is %s\n", "SSLLoadSharedLibraries",
            dir != nullptr ? dir : "(null)");
   }
   SSLResolveFunctions();
   free(dir);

   // Pool threads are detached and may still be ending when the process exits: the library's
   // own exit-time clean-up would free their thread state under them (a double free).
   OPENSSL_init_crypto(SSL_INIT_NO_ATEXIT, nullptr);
   // The preceding call has to stay ahead of these: OpenSSL settles its atexit registration once,
   // at the first initialisation, and a later flag would come too late.
   SSL_library_init();
   SSL_load_error_strings();
   OPENSSL_add_all_algorithms_noconf();
   RAND_status();
   // The comparison only picks the log text; the generator in use is not changed.
   if (RAND_get_rand_method() == RAND_SSLeay()) {
      Log("lib/ssl: OpenSSL using RAND_SSLeay for RAND\n");
   } else {
      Log("lib/ssl: OpenSSL using FIPS_drbg for RAND\n");
   }

   SSLCreateLocks();
   // Someone else's call-back, installed earlier, stays in charge.
   if (CRYPTO_get_locking_callback() == nullptr) {
      // The ownership flag must be set before the check, which otherwise returns without looking.
      CRYPTO_set_locking_callback(SSLLockingCallback);
      sslOwnLockingCallback = true;
      SSLCheckLockingCallback();
   }
   // These two are installed even when the locking call-back belongs to someone else.
   CRYPTO_set_id_callback(SSLThreadIdCallback);
   CRYPTO_set_add_lock_callback(SSLAddLockCallback);

   ENGINE_register_all_ciphers();
   ENGINE_register_all_digests();
   ERR_clear_error();

   // Stays last: from here on SSLLockingCallback uses sslLocks, and other callers skip the whole
   // load.
   sslLoaded.store(true, std::memory_order_release);
   MXUser_ReleaseRecLock(lock);
}

// Bit 1 of mode acquires and bit 2 releases; other bits are ignored, so a mode of 5 (1 + 4) simply
// takes the lock exclusively. errno is put back because OpenSSL may call in between a failed
// system call and the reading of its error.
void SSLLockingCallback(int mode, int n, const char*, int) {
   int savedErrno = errno;
   // During loading itself OpenSSL may call in before the locks exist.
   if (SSL_IsLoaded()) {
      if (mode & 0x1) {
         MXUser_AcquireExclLock(sslLocks[n]);
      } else if (mode & 0x2) {
         MXUser_ReleaseExclLock(sslLocks[n]);
      }
   }
   errno = savedErrno;
}

unsigned long SSLThreadIdCallback(void) {
   return static_cast<unsigned long>(Util_ThreadId());
}

// Returns the new value, as fetch_add gives the old one: a counter of 2 with amount -1 becomes 1,
// and 1 is returned.
int SSLAddLockCallback(int* counter, int amount, int, const char*, int) {
   return std::atomic_ref<int>(*counter).fetch_add(amount) + amount;
}

// Only warns when another call-back has taken the place of this module's; it does not put its own
// back.
void SSLCheckLockingCallback(void) {
   if (!sslOwnLockingCallback) {
      return;
   }
   SslTypes::CRYPTO_locking_cb installed = CRYPTO_get_locking_callback();
   if (installed != SSLLockingCallback) {
      Warning("%s: locking callback overwritten! Expected %p, saw %p\n", "SSLCheckLockingCallback",
              reinterpret_cast<void*>(SSLLockingCallback), reinterpret_cast<void*>(installed));
   }
}
