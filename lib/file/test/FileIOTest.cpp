// FileIO: result codes and texts, open flags, reads and writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lib/file/fileIO.h"
#include "lib/file/fileIOInt.h"
#include "lib/file/test/FileTestUtil.h"
#include "lib/misc/hostTypeInt.h"
#include "testsupport/ForkedChild.h"

namespace {

using KelTest::WriteFile;

using FileIOTest = ScratchDirTest;

// Exercises FileIO from its pure mappings up to real descriptors. The first tests compare message
// texts, errno translation, open flags and lock selection with fixed expectations; the lock test
// swaps in a fake uname. The FileIOTest cases work on files in a scratch directory and check
// result codes together with errno, descriptor state and what is left on disk. The last test
// drives a write through a pipe while signals keep interrupting it.
TEST(FileIOMsgError, TextsCarryTheirIds) {
   EXPECT_STREQ(FileIO_MsgError(FILEIO_SUCCESS), "@&!*@*@(msg.fileio.success)Success");
   EXPECT_STREQ(FileIO_MsgError(FILEIO_LOCK), "@&!*@*@(msg.fileio.lock)Failed to lock the file");
   EXPECT_STREQ(FileIO_MsgError(FILEIO_NOSPC),
                "@&!*@*@(msg.fileio.noSpc)There is no space left on the device");
   // Same wording as FILEIO_NOSPC under a different id, so the two stay distinguishable.
   EXPECT_STREQ(FileIO_MsgError(FILEIO_DQUOT),
                "@&!*@*@(msg.fileio.dQuot)There is no space left on the device");
   // Values with no text of their own, above and below the known range, must give the unknown text
   // rather than index out of bounds.
   EXPECT_STREQ(FileIO_MsgError(static_cast<FileIOResult>(13)),
                "@&!*@*@(msg.fileio.unknown)Unknown error");
   EXPECT_STREQ(FileIO_MsgError(static_cast<FileIOResult>(-1)),
                "@&!*@*@(msg.fileio.unknown)Unknown error");
}

TEST(FileIOMsgErrorDeathTest, NotImplementedStops) {
   // The call ends the process, so EXPECT_DEATH runs it in a child and matches the message on its
   // stderr.
   EXPECT_DEATH(FileIO_MsgError(FILEIO_NOT_IMPLEMENTED),
                "NOT_IMPLEMENTED zindle/lib/file/fileIO:149");
}

// EACCES has a code of its own while EPERM falls to FILEIO_GENERIC along with EIO, so the two
// permission errors must not be merged.
TEST(FileIOErrno2Result, MapsTheKnownErrors) {
   const struct {
      int error;
      FileIOResult want;
   } kCases[] = {
       {EFBIG, FILEIO_FBIG},      {ENAMETOOLONG, FILEIO_NAMELONG}, {EDQUOT, FILEIO_DQUOT},
       {ENOSPC, FILEIO_NOSPC},    {EACCES, FILEIO_NOPERM},         {EEXIST, FILEIO_EXISTS},
       {ENOENT, FILEIO_NOTFOUND}, {EPERM, FILEIO_GENERIC},         {EIO, FILEIO_GENERIC},
   };
   for (const auto& c : kCases) {
      SCOPED_TRACE(c.error);
      EXPECT_EQ(FileIOErrno2Result(c.error), c.want);
   }
}

// Rows are compared for equality, so a stray extra bit fails as much as a missing one. O_RDONLY is
// 0 on Linux: a row that expects it says that no flag at all may come out.
TEST(FileIOOpenFlags, TranslatesAccessAndAction) {
   const struct {
      uint32_t access;
      FileIOOpenAction action;
      bool hostKernel;
      int want;
   } kCases[] = {
       {FILEIO_OPEN_ACCESS_READ, FILEIO_ACTION_OPEN, false, O_RDONLY},
       {FILEIO_OPEN_ACCESS_WRITE, FILEIO_ACTION_OPEN_EMPTY, false, O_WRONLY | O_TRUNC},
       {FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE, FILEIO_ACTION_OPEN_CREATE, false,
        O_RDWR | O_CREAT},
       {FILEIO_OPEN_ACCESS_WRITE, FILEIO_ACTION_CREATE_NEW, false, O_WRONLY | O_CREAT | O_EXCL},
       {FILEIO_OPEN_ACCESS_WRITE, FILEIO_ACTION_CREATE_EMPTY, false, O_WRONLY | O_CREAT | O_TRUNC},
       {FILEIO_OPEN_SYNC | FILEIO_OPEN_UNBUFFERED | FILEIO_OPEN_NONBLOCK | FILEIO_OPEN_APPEND |
            FILEIO_OPEN_NOFOLLOW,
        FILEIO_ACTION_OPEN, false, 0x1000 | 0x4000 | 0x800 | 0x400 | 0x20000},
       // Exclusive open needs both bits.
       {FILEIO_OPEN_EXCLUSIVE_READ, FILEIO_ACTION_OPEN, false, O_RDONLY},
       {FILEIO_OPEN_EXCLUSIVE_READ | FILEIO_OPEN_EXCLUSIVE_WRITE, FILEIO_ACTION_OPEN, false,
        O_EXCL},
       // The hypervisor kernel's own flags never reach a Linux open...
       {FILEIO_OPEN_KERNEL_SHARED | FILEIO_OPEN_LOCK_KERNEL | FILEIO_OPEN_KERNEL_PASSTHROUGH,
        FILEIO_ACTION_OPEN, false, O_RDONLY},
       // ...and on that kernel the first that applies wins.
       {FILEIO_OPEN_KERNEL_SHARED | FILEIO_OPEN_LOCK_KERNEL, FILEIO_ACTION_OPEN, true, 0x8000000},
       {FILEIO_OPEN_LOCK_KERNEL | FILEIO_OPEN_KERNEL_PASSTHROUGH, FILEIO_ACTION_OPEN, true,
        0x10000000},
       {FILEIO_OPEN_KERNEL_PASSTHROUGH, FILEIO_ACTION_OPEN, true, 0x400000},
   };
   for (const auto& c : kCases) {
      SCOPED_TRACE(testing::Message()
                   << std::hex << c.access << " action " << c.action << " kernel " << c.hostKernel);
      EXPECT_EQ(FileIOOpenFlags(c.access, c.action, c.hostKernel), c.want);
   }
}

// Must be set before FakeUname is called, which copies it.
const char* fakeSysname;

int FakeUname(struct utsname* u) {
   // Clears the other fields, so they read as empty strings.
   memset(u, 0, sizeof *u);
   strcpy(u->sysname, fakeSysname);
   return 0;
}

TEST(FileIONormalizeAccess, BestLockFollowsTheHostKernel) {
   for (const char* sysname : {"Linux", "Oblion"}) {
      SCOPED_TRACE(sysname);
      fakeSysname = sysname;
      hostTypeUname = FakeUname;
      // Called after each change of hostTypeUname so that the second pass is answered from the new
      // name and not from what the first pass found.
      HostTypeForgetAnswers();
      bool kernel = strcmp(sysname, "Oblion") == 0;
      EXPECT_EQ(FileIONormalizeAccess(FILEIO_OPEN_LOCK_BEST | FILEIO_OPEN_ACCESS_READ),
                (kernel ? FILEIO_OPEN_LOCK_KERNEL : FILEIO_OPEN_LOCK_ADVISORY) |
                    FILEIO_OPEN_ACCESS_READ);
      // Unlike the best-lock request, the alias gives the same result on both hosts.
      EXPECT_EQ(FileIONormalizeAccess(FILEIO_OPEN_LOCK_KERNEL_ALIAS), FILEIO_OPEN_LOCK_KERNEL);
      // The kernel's lock cannot be taken as an advisory lock.
      FileIODescriptor fd;
      // No file is open here, so the expected FILEIO_LOCK comes without a usable descriptor.
      FileIO_Invalidate(&fd);
      EXPECT_EQ(FileIO_Lock(&fd, FILEIO_OPEN_LOCK_KERNEL_ALIAS), FILEIO_LOCK);
   }
   // Puts the real uname back and drops the faked answers, so tests that run later see the actual
   // host. The checks above are EXPECT, not ASSERT, so a failed one still reaches this.
   hostTypeUname = uname;
   HostTypeForgetAnswers();
}

TEST_F(FileIOTest, OpenFailuresGiveTheirCodes) {
   std::string existing = Path("existing");
   WriteFile(existing, "x");
   FileIODescriptor fd;

   EXPECT_EQ(FileIO_Open(&fd, Path("missing").c_str(), FILEIO_OPEN_ACCESS_READ, FILEIO_ACTION_OPEN),
             FILEIO_NOTFOUND);
   // Checked right after the open, before another call can change errno.
   EXPECT_EQ(errno, ENOENT);
   EXPECT_FALSE(FileIO_IsValid(&fd));
   EXPECT_EQ(fd.fileName, nullptr);

   EXPECT_EQ(FileIO_Open(&fd, existing.c_str(), FILEIO_OPEN_ACCESS_WRITE, FILEIO_ACTION_CREATE_NEW),
             FILEIO_EXISTS);
   EXPECT_FALSE(FileIO_IsValid(&fd));

   // 300 characters exceed the 255 that Linux file systems commonly allow for one name, so the
   // open fails on length before existence matters.
   EXPECT_EQ(FileIO_Open(&fd, (std::string(300, 'n')).c_str(), FILEIO_OPEN_ACCESS_READ,
                         FILEIO_ACTION_OPEN),
             FILEIO_NAMELONG);

   // A null name is reported as a generic failure with EFAULT set, not as a crash.
   EXPECT_EQ(FileIO_Open(&fd, nullptr, FILEIO_OPEN_ACCESS_READ, FILEIO_ACTION_OPEN),
             FILEIO_GENERIC);
   EXPECT_EQ(errno, EFAULT);
}

// Root passes every permission check, so the refused open runs in a child as "nobody".
TEST_F(FileIOTest, OpenWithoutPermissionGivesNoPerm) {
   std::string secret = Path("secret");
   WriteFile(secret, "x");
   ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
   // Lets the child search the scratch directory, so that the refusal comes from the file's own
   // 0600 mode.
   ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);

   int status = KelTest::RunUnprivileged([&] {
      FileIODescriptor fd;
      FileIOResult result =
          FileIO_Open(&fd, secret.c_str(), FILEIO_OPEN_ACCESS_READ, FILEIO_ACTION_OPEN);
      // An open that wrongly succeeds returns 101, so it cannot be mistaken for the expected
      // result code in the child's exit status.
      return FileIO_IsValid(&fd) ? 101 : static_cast<int>(result);
   });
   EXPECT_EQ(status, FILEIO_NOPERM);
}

TEST_F(FileIOTest, ReadAtTheEndReportsEofAndTheBytesRead) {
   std::string path = Path("data");
   FileIODescriptor fd;
   ASSERT_EQ(FileIO_Open(&fd, path.c_str(), FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE,
                         FILEIO_ACTION_CREATE_NEW),
             FILEIO_SUCCESS);
   EXPECT_STREQ(fd.fileName, path.c_str());
   size_t done = 0;
   ASSERT_EQ(FileIO_Write(&fd, "hello", 5, &done), FILEIO_SUCCESS);
   EXPECT_EQ(done, 5u);
   EXPECT_EQ(FileIO_GetSize(&fd), 5);
   EXPECT_EQ(FileIO_Seek(&fd, 1, FILEIO_SEEK_BEGIN), 1);

   // Zero-filled so that the four bytes read are already terminated for the string comparison.
   char buffer[16] = {};
   // Asks for 16 bytes with 4 left after the seek to offset 1. The short read reports FILEIO_EOF,
   // yet the count and the data are still delivered.
   EXPECT_EQ(FileIO_Read(&fd, buffer, sizeof buffer, &done), FILEIO_EOF);
   EXPECT_EQ(done, 4u);
   EXPECT_STREQ(buffer, "ello");

   EXPECT_TRUE(FileIO_Truncate(&fd, 2));
   // Asked by path while the descriptor is still open: the truncation is visible at once, not just
   // after closing.
   EXPECT_EQ(FileIO_GetSizeByPath(path.c_str()), 2);
   EXPECT_EQ(FileIO_Close(&fd), FILEIO_SUCCESS);
   EXPECT_FALSE(FileIO_IsValid(&fd));
   EXPECT_EQ(fd.fileName, nullptr);
}

TEST_F(FileIOTest, DeleteOnOpenAndCloseAndUnlinkRemoveTheName) {
   std::string path = Path("gone");
   FileIODescriptor fd;
   ASSERT_EQ(
       FileIO_Open(&fd, path.c_str(),
                   FILEIO_OPEN_ACCESS_READ | FILEIO_OPEN_ACCESS_WRITE | FILEIO_OPEN_DELETE_ASAP,
                   FILEIO_ACTION_CREATE_NEW),
       FILEIO_SUCCESS);
   // The name is gone as soon as the open returns, before any write or close.
   EXPECT_NE(access(path.c_str(), F_OK), 0);
   EXPECT_EQ(FileIO_Write(&fd, "abc", 3, nullptr), FILEIO_SUCCESS) << "the descriptor lives on";
   EXPECT_EQ(FileIO_Close(&fd), FILEIO_SUCCESS);

   // FILEIO_ACTION_CREATE_NEW on the same path succeeds only if the name really is free again.
   ASSERT_EQ(FileIO_Open(&fd, path.c_str(), FILEIO_OPEN_ACCESS_WRITE, FILEIO_ACTION_CREATE_NEW),
             FILEIO_SUCCESS);
   EXPECT_EQ(FileIO_CloseAndUnlink(&fd), FILEIO_SUCCESS);
   EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(FileIOTest, AccessAndAllocatedSize) {
   std::string path = Path("sized");
   WriteFile(path, std::string(10000, 'z'));
   EXPECT_EQ(FileIO_Access(path.c_str(), FILEIO_ACCESS_EXISTS | FILEIO_ACCESS_READ),
             FILEIO_SUCCESS);
   EXPECT_EQ(FileIO_Access(path.c_str(), FILEIO_ACCESS_EXEC), FILEIO_GENERIC);
   // FileIO_Access gives FILEIO_GENERIC for a missing file, whereas FileIO_GetAllocSizeByPath
   // below gives FILEIO_NOTFOUND.
   EXPECT_EQ(FileIO_Access(Path("none").c_str(), FILEIO_ACCESS_EXISTS), FILEIO_GENERIC);
   EXPECT_EQ(FileIO_Access(nullptr, FILEIO_ACCESS_EXISTS), FILEIO_GENERIC);
   EXPECT_EQ(errno, EFAULT);

   struct stat st;
   ASSERT_EQ(stat(path.c_str(), &st), 0);
   uint64_t size = 0;
   uint64_t allocated = 0;
   EXPECT_EQ(FileIO_GetAllocSizeByPath(path.c_str(), &size, &allocated), FILEIO_SUCCESS);
   EXPECT_EQ(size, 10000u);
   // Linux counts st_blocks in units of 512 bytes whatever the file system's block size. The
   // expected value comes from stat because the space taken by 10000 bytes differs between file
   // systems.
   EXPECT_EQ(allocated, static_cast<uint64_t>(st.st_blocks) * 512);
   // Also passes null for both outputs, which the failing path must tolerate.
   EXPECT_EQ(FileIO_GetAllocSizeByPath(Path("none").c_str(), nullptr, nullptr), FILEIO_NOTFOUND);
}

// Atomic because the signal handler increments it while another thread polls it.
std::atomic<int> interruptions;

void CountInterruption(int) {
   interruptions++;
}

// A writer blocked on a full pipe is interrupted again and again; nothing may be lost.
TEST(FileIOWrite, ResumesAfterSignals) {
   int fds[2];
   ASSERT_EQ(pipe(fds), 0);
   struct sigaction action = {};
   struct sigaction previous;
   action.sa_handler = CountInterruption; // no SA_RESTART: write sees EINTR
   // Installed before the threads start, since the default action of SIGUSR1 would end the
   // process.
   ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
   interruptions = 0;

   // 1 MiB is far more than the 64 KiB a Linux pipe holds by default, so the writer has to block
   // until the test reads.
   const size_t kTotal = 1 << 20;
   std::vector<char> data(kTotal);
   for (size_t i = 0; i < kTotal; i++) {
      // Since 7 is odd, the pattern runs through all 256 byte values before it repeats, so lost or
      // repeated bytes shift it visibly. Index 37 gives 259, stored as 3.
      data[i] = static_cast<char>(i * 7);
   }
   FileIODescriptor fd;
   FileIO_Invalidate(&fd);
   // Sets the descriptor by hand, because the pipe end was not opened through FileIO_Open.
   fd.posix = fds[1];

   std::atomic<bool> finished{false};
   // done and result are plain variables written by the writer thread, so they may be read only
   // after writer.join().
   size_t done = 0;
   FileIOResult result = FILEIO_GENERIC;
   pthread_t writerThread;
   std::thread writer([&] {
      result = FileIO_Write(&fd, data.data(), kTotal, &done);
      finished = true;
   });
   writerThread = writer.native_handle();
   std::thread interrupter([&] {
      while (!finished) {
         pthread_kill(writerThread, SIGUSR1);
         std::this_thread::yield();
      }
   });

   // Drain only once the writer, blocked on the full pipe, has been interrupted: else a fast
   // reader lets the write finish before any signal lands.
   auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
   // The deadline stops a run without signals from hanging here. The draining then goes ahead and
   // the last check fails instead.
   while (interruptions.load() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
   }

   std::vector<char> received;
   char chunk[4096];
   // Counts bytes instead of waiting for end of file, which would not come while the write end
   // stays open.
   while (received.size() < kTotal) {
      ssize_t n = read(fds[0], chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) {
         continue;
      }
      ASSERT_GT(n, 0);
      received.insert(received.end(), chunk, chunk + n);
   }
   writer.join();
   interrupter.join();
   sigaction(SIGUSR1, &previous, nullptr);
   close(fds[0]);
   close(fds[1]);

   EXPECT_EQ(result, FILEIO_SUCCESS);
   EXPECT_EQ(done, kTotal);
   EXPECT_TRUE(received == data);
   // Without at least one interruption the checks above would prove nothing about resuming.
   EXPECT_GT(interruptions.load(), 0);
}

} // namespace
