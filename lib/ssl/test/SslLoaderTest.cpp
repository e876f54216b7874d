// The OpenSSL loader: where it looks, which versions it takes, what it resolves and when it
// stops the process.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SslTestChild.h"
#include "lib/log/log.h"
#include "lib/misc/id.h"
#include "lib/ssl/ssl.h"
#include "lib/ssl/sslFunctions.h"
#include "lib/ssl/sslWrappers.h"
#include "testsupport/BaseLogCapture.h"

namespace {

// Drives the loader with sslLibraryOpener replaced, so that a test can see each path in the order
// tried and decide which ones open. OpenRecorder does the recording and passes the request to an
// answer function, which may refuse, open a stub or call the real dlopen. The search tests run in
// this process under a fixture that restores the opener. Tests that really load the libraries,
// change the user id or expect a panic do so in a child process, since loading happens once per
// process and cannot be repeated with other arguments.
const std::string kStubDir = SSL_TEST_STUB_DIR;
const std::string kTemplateDir = SSL_TEST_TEMPLATE_DIR;

// Records every path the loader tries; answers with `open` (null by default).
struct OpenRecorder {
   // Guards tried while several threads load at once. The tests read tried without it, which is
   // sound only when no loader call is running.
   static std::mutex mutex;
   static std::vector<std::string> tried;
   static std::atomic<int> opened;
   // A plain function pointer, so an answer has to be a function or a lambda without captures;
   // null refuses every path.
   static void* (*open)(const char* path, int flags);

   static void* Record(const char* path, int flags) {
      {
         // The lock covers just the list and is released before the library is opened, so a slow
         // open does not hold up other callers.
         std::lock_guard<std::mutex> guard(mutex);
         tried.push_back(path);
      }
      void* handle = open != nullptr ? open(path, flags) : nullptr;
      if (handle != nullptr) {
         opened++;
      }
      return handle;
   }
   // Resets the record before the hook goes live. It takes no lock, so it has to run before any
   // thread that may load.
   static void Install(void* (*answer)(const char*, int)) {
      tried.clear();
      opened = 0;
      open = answer;
      sslLibraryOpener = Record;
   }
};
std::mutex OpenRecorder::mutex;
std::vector<std::string> OpenRecorder::tried;
std::atomic<int> OpenRecorder::opened;
void* (*OpenRecorder::open)(const char*, int);

std::string ExecutableDir() {
   char path[PATH_MAX];
   // readlink adds no terminator, hence the spare byte and the explicit zero; a failed call gives
   // an empty path and so an empty directory.
   ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
   path[n > 0 ? n : 0] = '\0';
   std::string text(path);
   return text.substr(0, text.rfind('/'));
}

std::string LibraryOf(void* address) {
   // dladdr reports the object file whose mapped range holds the address, which shows where a
   // resolved function really comes from.
   Dl_info info;
   return dladdr(address, &info) != 0 && info.dli_fname != nullptr ? info.dli_fname : "";
}

bool IsLoaded(const std::string& path) {
   // RTLD_NOLOAD yields a handle only for a library that is already loaded. It still adds a
   // reference, which the dlclose gives back so that asking does not keep the library alive.
   void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
   if (handle != nullptr) {
      dlclose(handle);
   }
   return handle != nullptr;
}

class SslLoaderTest : public ::testing::Test {
protected:
   // The opener is a global; left replaced, it would make loads in later tests of this process
   // fail or be recorded.
   void SetUp() override { saved_ = sslLibraryOpener; }
   void TearDown() override { sslLibraryOpener = saved_; }

private:
   SSLLibraryOpener saved_;
};

TEST_F(SslLoaderTest, SearchesModuleDirsThenTemplatesThenSystemPath) {
   OpenRecorder::Install(nullptr);
   // Both start out as non-null, so finding null afterwards proves that the failed call cleared
   // them.
   void *crypto = &crypto, *tls = &tls;
   // A trailing "/" is kept: the templates add their own.
   EXPECT_FALSE(SSLOpenLibraries("/opt/kel/", true, &crypto, &tls));
   EXPECT_EQ(crypto, nullptr);
   EXPECT_EQ(tls, nullptr);

   std::string exeDir = ExecutableDir();
   std::vector<std::string> beside = {exeDir + "/libcrypto.so.3",
                                      exeDir + "/libdir/lib/libcrypto.so.3/libcrypto.so.3"};
   // The loader is linked into the test program, so both module lookups give the same directory,
   // and the search tries the pair twice without removing duplicates.
   std::vector<std::string> want = beside; // the module holding the loader: the program
   want.insert(want.end(), beside.begin(), beside.end()); // the program itself
   want.insert(want.end(),
               {"/opt/kel//lib/libcrypto.so.3-i386/libcrypto.so.3",
                "/opt/kel//lib/libcrypto.so.3/libcrypto.so.3", "/opt/kel//lib/libcrypto.so.3",
                "/opt/kel//libcrypto.so.3", "libcrypto.so.3"});
   // Only crypto names appear, because the TLS library is tried once its crypto partner has
   // opened, and here none does.
   EXPECT_EQ(OpenRecorder::tried, want);

   OpenRecorder::Install(nullptr);
   EXPECT_FALSE(SSLOpenLibraries(nullptr, true, &crypto, &tls));
   // Two places for each of the two module lookups; without a directory neither the templates nor
   // the bare system name is tried.
   EXPECT_EQ(OpenRecorder::tried.size(), 4u) << "no directory: only the module places";
}

// Passing -1 leaves an id as it is, so only the effective user id becomes 65534 while the real one
// stays root. That difference makes the first path tried a template path instead of one beside the
// program. The change happens in the child, so the tests that follow keep their ids.
TEST(SslLoaderExitTest, SetIdProcessSkipsTheModuleDirs) {
   if (geteuid() != 0) {
      GTEST_SKIP() << "needs root to take another effective user id";
   }
   UseFreshChildProcess();
   EXPECT_EXIT(
       {
          Id_SetRESUid(static_cast<uid_t>(-1), 65534, static_cast<uid_t>(-1));
          OpenRecorder::Install(nullptr);
          void* crypto;
          void* tls;
          SSLOpenLibraries("/opt/kel", true, &crypto, &tls);
          const auto& tried = OpenRecorder::tried;
          ChildExit(Id_IsSetUGid() && !tried.empty() &&
                        tried.front() == "/opt/kel/lib/libcrypto.so.3-i386/libcrypto.so.3",
                    tried.empty() ? "nothing tried" : "first tried " + tried.front());
       },
       ::testing::ExitedWithCode(0), "");
}

TEST_F(SslLoaderTest, CryptoWithoutTlsBesideItIsClosedAndTheSearchGoesOn) {
   // Static, so that the lambda can use it without a capture and still convert to a function
   // pointer.
   static const std::string stub = kStubDir + "/cryptoOnly/libcrypto.so.3";
   OpenRecorder::Install([](const char* path, int flags) -> void* {
      return std::string(path) == "/opt/kel/lib/libcrypto.so.3" ? dlopen(stub.c_str(), flags)
                                                                : nullptr;
   });
   void *crypto, *tls;
   EXPECT_FALSE(SSLOpenLibraries("/opt/kel", true, &crypto, &tls));

   const auto& tried = OpenRecorder::tried;
   auto at = std::find(tried.begin(), tried.end(), "/opt/kel/lib/libcrypto.so.3");
   ASSERT_NE(at, tried.end());
   // Makes sure that the two entries after the match exist before they are read.
   ASSERT_GE(tried.end() - at, 3);
   EXPECT_EQ(*(at + 1), "/opt/kel/lib/libssl.so.3");
   EXPECT_EQ(*(at + 2), "/opt/kel/libcrypto.so.3");
   // The stub was opened once and is no longer loaded, so the loader itself closed it when the TLS
   // library failed to open.
   EXPECT_EQ(OpenRecorder::opened, 1);
   EXPECT_FALSE(IsLoaded(stub));
}

TEST_F(SslLoaderTest, VersionMustBeAbove10001FFF) {
   // The limit is exclusive: 0x10001FFF is refused and the next value, 0x10002000, passes. With
   // the check off, the old pair opens too. The last case fails for want of a TLS library,
   // whatever its version.
   struct Case {
      const char* dir;
      bool checkVersion;
      bool opens;
   } cases[] = {
       {"edge", true, true}, // 0x10002000
       {"old", true, false}, // 0x10001FFF
       {"old", false, true},
       {"cryptoOnly", true, false},
   };
   for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.dir) + (c.checkVersion ? " checked" : " unchecked"));
      std::string crypto = kStubDir + "/" + c.dir + "/libcrypto.so.3";
      std::string tls = kStubDir + "/" + c.dir + "/libssl.so.3";
      void *cryptoHandle, *tlsHandle;
      ASSERT_EQ(SSLOpenLibraryPair(crypto.c_str(), tls.c_str(), c.checkVersion, &cryptoHandle,
                                   &tlsHandle),
                c.opens);
      if (c.opens) {
         EXPECT_NE(cryptoHandle, nullptr);
         EXPECT_NE(tlsHandle, nullptr);
         // After success the handles belong to the caller, who must close both; a refused pair has
         // been closed by the loader, which the check below confirms for the crypto library.
         dlclose(tlsHandle);
         dlclose(cryptoHandle);
      } else {
         EXPECT_EQ(cryptoHandle, nullptr);
         EXPECT_EQ(tlsHandle, nullptr);
      }
      EXPECT_FALSE(IsLoaded(crypto)) << "nothing stays open";
   }
}

TEST_F(SslLoaderTest, DerivedPathNeedsASlash) {
   OpenRecorder::Install(nullptr);
   void *crypto, *tls;
   EXPECT_FALSE(SSLOpenLibrariesDerived("kel", true, &crypto, &tls));
   // Without a slash there is no directory to derive, so the call fails before trying anything;
   // otherwise the part after the last slash is replaced.
   EXPECT_TRUE(OpenRecorder::tried.empty());
   EXPECT_FALSE(SSLOpenLibrariesDerived("/opt/kel/bin/kel", true, &crypto, &tls));
   EXPECT_EQ(OpenRecorder::tried,
             (std::vector<std::string>{"/opt/kel/bin/libcrypto.so.3",
                                       "/opt/kel/bin/libdir/lib/libcrypto.so.3/libcrypto.so.3"}));
}

TEST_F(SslLoaderTest, AddLockCallbackAddsAtomically) {
   int counter = 5;
   // The return value is the sum after the addition, 5 + 3.
   EXPECT_EQ(SSLAddLockCallback(&counter, 3, 0, __FILE__, __LINE__), 8);
   std::vector<std::thread> threads;
   for (int t = 0; t < 4; t++) {
      threads.emplace_back([&] {
         for (int i = 0; i < 10000; i++) {
            SSLAddLockCallback(&counter, 1, 0, __FILE__, __LINE__);
         }
      });
   }
   for (auto& t : threads) {
      t.join();
   }
   // 8 plus 4 threads times 10000 additions; any lost update would leave less.
   EXPECT_EQ(counter, 40008);
}

// The child must have nothing loaded, because a resolved pointer would let the wrapper run instead
// of panicking.
TEST(SslLoaderDeathTest, WrapperBeforeLoadingPanicsNamingIt) {
   UseFreshChildProcess();
   EXPECT_DEATH(ERR_get_error(), "SSL wrapper: invoked uninitialized function ERR_get_error!");
   // A wrapper under the current name says the name its caller used.
   EXPECT_DEATH(OPENSSL_sk_num(nullptr), "uninitialized function OPENSSL_sk_num!");
   // Every function of the table has one, also those no caller of today reaches.
   EXPECT_DEATH(RAND_seed("x", 1), "uninitialized function RAND_seed!");
   EXPECT_DEATH(ERR_print_errors(nullptr), "uninitialized function ERR_print_errors!");
}

// The edge pair passes the version check and opens, so the failure comes from resolving the
// functions afterwards.
TEST(SslLoaderDeathTest, MissingRequiredFunctionPanics) {
   UseFreshChildProcess();
   std::string dir = kStubDir + "/edge";
   EXPECT_DEATH(SSLLoadSharedLibraries(nullptr, dir.c_str()),
                "DLSYM: Failed to resolve CONF_modules_unload: .*undefined symbol");
}

TEST(SslLoaderDeathTest, NoLibraryAnywherePanics) {
   UseFreshChildProcess();
   EXPECT_DEATH(
       {
          sslLibraryOpener = [](const char*, int) -> void* { return nullptr; };
          SSLLoadSharedLibraries(nullptr, "/nonexistent");
       },
       "SSLLoadSharedLibraries: Failed to load OpenSSL libraries. libdir is /nonexistent");
}

// Loading tolerates this missing name, unlike a required one, and the panic waits until the
// wrapper is called.
TEST(SslLoaderDeathTest, NameWithoutEquivalentPanicsWhenCalled) {
   UseFreshChildProcess();
   EXPECT_DEATH(
       {
          SSLLoadSharedLibraries();
          SSLv3_method();
       },
       "SSL wrapper: invoked uninitialized function SSLv3_method!");
}

// Checks one pointer from each library, so a TLS library from the template directory paired with a
// crypto library from elsewhere would fail.
TEST(SslLoaderExitTest, FindsTheLibrariesThroughATemplate) {
   UseFreshChildProcess();
   EXPECT_EXIT(
       {
          SSLLoadSharedLibraries(nullptr, kTemplateDir.c_str());
          std::string tls = LibraryOf(reinterpret_cast<void*>(SSL_CTX_newFn));
          std::string crypto = LibraryOf(reinterpret_cast<void*>(ERR_get_errorFn));
          ChildExit(SSL_IsLoaded() && tls == kTemplateDir + "/lib/libssl.so.3" &&
                        crypto == kTemplateDir + "/lib/libcrypto.so.3",
                    "pointers from " + tls + " and " + crypto);
       },
       ::testing::ExitedWithCode(0), "");
}

// Two successful opens with the two bare names as the last paths tried mean that nothing in the
// directories before them opened.
TEST(SslLoaderExitTest, FallsBackToTheSystemPathAndSetsUpThreadSupport) {
   UseFreshChildProcess();
   EXPECT_EXIT(
       {
          OpenRecorder::Install(dlopen);
          SSLLoadSharedLibraries(nullptr, "/nonexistent");
          const auto& tried = OpenRecorder::tried;
          bool viaBareNames = OpenRecorder::opened == 2 && tried.size() >= 2 &&
                              tried[tried.size() - 2] == "libcrypto.so.3" &&
                              tried.back() == "libssl.so.3";
          std::string tls = LibraryOf(reinterpret_cast<void*>(SSL_CTX_newFn));
          // A renamed old name points into the library; a shimmed one into this program.
          std::string renamed = LibraryOf(reinterpret_cast<void*>(sk_numFn));
          bool shimsInPlace =
              CRYPTO_num_locks() == 1 && CRYPTO_get_locking_callback() == SSLLockingCallback;
          ChildExit(SSL_IsLoaded() && viaBareNames &&
                        tls.find("/nonexistent") == std::string::npos &&
                        renamed.find("libcrypto.so.3") != std::string::npos && shimsInPlace,
                    "loaded from " + tls + ", sk_num from " + renamed);
       },
       ::testing::ExitedWithCode(0), "");
}

// The first check runs while the loader's own call-back is installed and has to stay silent; only
// the check after the replacement may log.
TEST(SslLoaderExitTest, WarnsWhenItsLockingCallbackIsReplaced) {
   UseFreshChildProcess();
   EXPECT_EXIT(
       {
          KelTest::BaseLogCapture log;
          SSLLoadSharedLibraries();
          SSLCheckLockingCallback();
          bool quietWhileOwn = !log.Contains("locking callback overwritten");
          CRYPTO_set_locking_callback([](int, int, const char*, int) {});
          SSLCheckLockingCallback();
          const std::string logged = log.TakeText();
          ChildExit(quietWhileOwn &&
                        logged.find("SSLCheckLockingCallback: locking callback overwritten! "
                                    "Expected ") != std::string::npos,
                    logged);
       },
       ::testing::ExitedWithCode(0), "");
}

TEST(SslLoaderExitTest, ConcurrentCallsLoadOnce) {
   UseFreshChildProcess();
   EXPECT_EXIT(
       {
          OpenRecorder::Install(dlopen);
          std::latch start(8);
          std::vector<std::thread> threads;
          for (int i = 0; i < 8; i++) {
             threads.emplace_back([&] {
                // Holds each thread until all eight have started, so that their calls overlap as
                // closely as possible.
                start.arrive_and_wait();
                SSLLoadSharedLibraries();
             });
          }
          for (auto& t : threads) {
             // All threads must be done before the record is read without its lock.
             t.join();
          }
          int openedOnce = OpenRecorder::opened;
          size_t triedOnce = OpenRecorder::tried.size();

          static std::atomic<int> providerCalls{0};
          SSLLoadSharedLibraries(
              [](const char*, uintptr_t) -> char* {
                 // Stays at zero because a call after loading returns without consulting its
                 // provider or directory. The opens stay at two, one per library, where eight
                 // separate loads would make sixteen.
                 providerCalls++;
                 return nullptr;
              },
              "/elsewhere", 7);
          ChildExit(SSL_IsLoaded() && openedOnce == 2 && OpenRecorder::opened == 2 &&
                        OpenRecorder::tried.size() == triedOnce && providerCalls == 0,
                    "opened " + std::to_string(openedOnce));
       },
       ::testing::ExitedWithCode(0), "");
}

} // namespace
