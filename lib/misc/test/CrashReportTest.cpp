// Crash reports written by forked children that really fault.
#include "lib/misc/crashReport.h"

#include "lib/productState/productState.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

int faults = 0;

// A page that faults on every access; a null store would be caught by the sanitizers first.
volatile int* BadPage() {
   static void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
   return static_cast<volatile int*>(page);
}

void OnFault(int, siginfo_t* info, void* context) {
   ++faults;
   CrashReport_Write(faults == 1, info, context);
   if (faults == 1) {
      *BadPage() = 1; // a second, later fault of the same process
   }
   _exit(3);
}

void OnFaultWithBadStack(int, siginfo_t* info, void* context) {
   ++faults;
   if (faults == 1) {
      // Reading the stack of this context faults inside the writer.
      static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RSP] = 16;
   }
   CrashReport_Write(faults == 1, info, context);
   _exit(3);
}

class CrashReportTest : public ::testing::Test {
protected:
   void SetUp() override {
#if defined(__SANITIZE_THREAD__)
      GTEST_SKIP() << "ThreadSanitizer takes the forked child's fault before its crash handler";
#endif
   }

   // Runs a child that sets the location (unless empty), installs the handler and faults.
   pid_t Crash(void (*handler)(int, siginfo_t*, void*), bool withLocation) {
      pid_t pid = fork();
      if (pid == 0) {
         if (withLocation) CrashReport_SetLocation("kel-crash", dir_.c_str());
         struct sigaction sa = {};
         sa.sa_sigaction = handler;
         sa.sa_flags = SA_SIGINFO | SA_NODEFER;
         sigaction(SIGSEGV, &sa, nullptr);
         *BadPage() = 1;
         _exit(0);
      }
      int status;
      waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
      return pid;
   }

   std::string ReportPath(pid_t pid) {
      return dir_ + "/kel-crash-" + std::to_string(pid) + "-" +
             std::to_string(PRODUCT_BUILD_NUMBER) + ".txt";
   }

   KelTest::ScratchDirectory scratch;
   const std::string dir_ = scratch.Path();
};

TEST_F(CrashReportTest, FirstAndLaterFaultShareOneFile) {
   pid_t pid = Crash(OnFault, true);
   std::string path = ReportPath(pid);
   struct stat st;
   ASSERT_EQ(stat(path.c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 0777, 0600u);

   std::string text = KelTest::ReadFile(path);
   std::string build = "Crash Report build=" + std::to_string(PRODUCT_BUILD_NUMBER) + "\n";
   EXPECT_EQ(text.rfind(build, 0), 0u);
   size_t second = text.find(build, 1);
   ASSERT_NE(second, std::string::npos);
   std::string first = text.substr(0, second);
   std::string later = text.substr(second);
   EXPECT_NE(first.find("Signal 11 received"), std::string::npos);
   char badAccess[64];
   snprintf(badAccess, sizeof badAccess, "   Bad access at %08lX\n",
            reinterpret_cast<unsigned long>(BadPage()));
   EXPECT_NE(first.find(badAccess), std::string::npos) << first;
   EXPECT_NE(first.find("rip 0x"), std::string::npos);
   EXPECT_NE(first.find("\nstack "), std::string::npos);
   EXPECT_NE(first.find("Backtrace:\n"), std::string::npos);
   EXPECT_EQ(first.find("Died"), std::string::npos);
   EXPECT_TRUE(first.ends_with("Crash Report complete\n"));
   EXPECT_EQ(later.find(build + "Died while handling preceeding fault:\n"), 0u);
   EXPECT_TRUE(later.ends_with("Crash Report complete\n"));
}

TEST_F(CrashReportTest, FaultWhileWritingIsNotedWithoutBacktrace) {
   pid_t pid = Crash(OnFaultWithBadStack, true);
   std::string text = KelTest::ReadFile(ReportPath(pid));
   size_t nested = text.find("Died with following fault while generating stack trace:\n");
   ASSERT_NE(nested, std::string::npos) << text;
   std::string after = text.substr(nested);
   EXPECT_EQ(after.find("Backtrace:"), std::string::npos);
   EXPECT_TRUE(after.ends_with("Crash Report complete\n"));
}

TEST_F(CrashReportTest, NoLocationWritesNothing) {
   Crash(OnFault, false);
   EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

} // namespace
