// Process utilities: working directory, the null-device test of standard output, sleeping.
#include "pelion/core/ProcessUtil.h"
#include "pelion/core/Exception.h"
#include "testsupport/ForkedChild.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace Pelion::System;

// Checks the process utilities against plain POSIX calls and the steady clock. Replacing standard
// output and taking timer signals would disturb the test process, so both happen in a child that
// answers through its exit status. The directory tests do move this process and rely on their
// fixture to bring it back. The helper here reads into 8192 bytes, so it can still measure a path
// that GetCurrentDirectory refuses as too long; it gives an empty string when getcwd fails.
std::string OracleCwd() {
   char buffer[8192];
   return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

// Goes back to the directory the test started in.
class ProcessUtilDirectory : public testing::Test {
protected:
   // Keeps a descriptor rather than a path, so fchdir finds the way back wherever the test has
   // gone.
   void SetUp() override { start = open(".", O_RDONLY | O_DIRECTORY); }
   void TearDown() override {
      EXPECT_EQ(fchdir(start), 0);
      close(start);
   }
   int start = -1;
};

TEST_F(ProcessUtilDirectory, ChangesAndReadsTheWorkingDirectory) {
   EXPECT_EQ(GetCurrentDirectory(), OracleCwd());
   ChangeDirectory("/");
   EXPECT_EQ(GetCurrentDirectory(), "/");
   try {
      ChangeDirectory("/no/such/directory/here");
      ADD_FAILURE() << "changed into a missing directory";
   } catch (const Pelion::SystemException& e) {
      EXPECT_EQ(e.GetErrorNumber(), ENOENT);
   }
   // The failed change must leave the directory as it was.
   EXPECT_EQ(GetCurrentDirectory(), "/");
}

TEST_F(ProcessUtilDirectory, PathLongerThanTheBufferThrows) {
   KelTest::ScratchDirectory scratch;
   ChangeDirectory(scratch.Path());
   const std::string part(200, 'd');
   int depth = 0;
   // Each level adds 201 bytes, a slash and 200 letters, until the path has at least 4200. The
   // steps are relative because one absolute path of that length would pass the system's own limit
   // for a path argument.
   while (OracleCwd().size() < 4200) {
      ASSERT_EQ(mkdir(part.c_str(), 0700), 0);
      ChangeDirectory(part);
      ++depth;
   }
   try {
      GetCurrentDirectory();
      ADD_FAILURE() << "a path over 4096 bytes was returned";
   } catch (const Pelion::SystemException& e) {
      EXPECT_EQ(e.GetErrorNumber(), ERANGE);
   }
   // Unwinds from the innermost level, since rmdir removes empty directories only and the short
   // relative name is valid just from the parent.
   for (; depth > 0; --depth) {
      ASSERT_EQ(chdir(".."), 0);
      rmdir(part.c_str());
   }
   ASSERT_EQ(chdir("/"), 0);
}

// Runs the null-device test in a child whose standard output is `descriptor`.
bool ChildSeesNullDevice(int descriptor) {
   // The dup2 happens in the child, so the test's own output stays connected. The child exits with
   // 1 for yes and 0 for no; another status also counts as no.
   return KelTest::ExitStatusOfChild([&] {
             dup2(descriptor, STDOUT_FILENO);
             return IsStdoutNullDevice() ? 1 : 0;
          }) == 1;
}

TEST(ProcessUtil, RecognisesTheNullDevice) {
   const int null = open("/dev/null", O_WRONLY);
   EXPECT_TRUE(ChildSeesNullDevice(null));
   close(null);
   KelTest::ScratchDirectory scratch;
   const int file = open((scratch / "stdout").c_str(), O_CREAT | O_WRONLY, 0600);
   EXPECT_FALSE(ChildSeesNullDevice(file));
   close(file);
   int pipeEnds[2];
   ASSERT_EQ(pipe(pipeEnds), 0);
   EXPECT_FALSE(ChildSeesNullDevice(pipeEnds[1]));
   close(pipeEnds[0]);
   close(pipeEnds[1]);
}

// An entry of another file system that shares the inode number of /dev/null is no null
// device. Such an entry exists only on some systems; look in a few places.
TEST(ProcessUtil, SameInodeOnAnotherDeviceIsNoNullDevice) {
   struct stat null;
   ASSERT_EQ(stat("/dev/null", &null), 0);
   for (const char* directory : {"/sys/fs", "/sys", "/proc/sys", "/run", "/tmp"}) {
      DIR* listing = opendir(directory);
      if (listing == nullptr) {
         continue;
      }
      while (dirent* entry = readdir(listing)) {
         const std::string path = std::string(directory) + "/" + entry->d_name;
         struct stat found;
         // Wanted is an entry with the same inode number on a different device. A test that
         // compared inode numbers alone would take it for the null device.
         if (stat(path.c_str(), &found) != 0 || found.st_ino != null.st_ino ||
             found.st_dev == null.st_dev) {
            continue;
         }
         // Read access is enough here and also opens a directory, which refuses write access.
         const int descriptor = open(path.c_str(), O_RDONLY);
         if (descriptor < 0) {
            continue;
         }
         EXPECT_FALSE(ChildSeesNullDevice(descriptor)) << path;
         close(descriptor);
         closedir(listing);
         return;
      }
      closedir(listing);
   }
   GTEST_SKIP() << "no entry shares the inode number of /dev/null here";
}

// Atomic, because the signal handler changes it while ordinary code is running.
std::atomic<int> interruptions{0};

void CountInterruption(int) {
   ++interruptions;
}

// In a child: a timer interrupts the sleep every 20 ms, and the sleep goes on regardless.
void SleepThroughSignals() {
   struct sigaction action = {};
   action.sa_handler = CountInterruption;
   sigaction(SIGALRM, &action, nullptr);
   // First expiry and interval are both 20,000 microseconds, so about 25 signals fall into the
   // sleep of 500,000.
   itimerval timer = {{0, 20000}, {0, 20000}};
   setitimer(ITIMER_REAL, &timer, nullptr);
   const auto start = std::chrono::steady_clock::now();
   SleepMicroseconds(500000);
   const auto slept = std::chrono::steady_clock::now() - start;
   // A timer of all zeros disarms the signal before the result is worked out.
   timer = {};
   setitimer(ITIMER_REAL, &timer, nullptr);
   const bool whole = slept >= std::chrono::microseconds(500000);
   // Both conditions are needed: without a counted signal, a full-length sleep would prove nothing
   // about interruption.
   _exit(whole && interruptions > 0 ? 0 : 1);
}

TEST(ProcessUtilDeathTest, SleepGoesOnAfterSignals) {
   // EXPECT_EXIT runs the call in a child process, so the handler and the timer do not reach the
   // other tests.
   EXPECT_EXIT(SleepThroughSignals(), testing::ExitedWithCode(0), "");
}

TEST(ProcessUtil, ZeroSleepReturnsAtOnce) {
   const auto start = std::chrono::steady_clock::now();
   SleepMicroseconds(0);
   EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

} // namespace
