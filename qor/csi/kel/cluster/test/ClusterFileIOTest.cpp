// The datastore file layer: errno results, retries, one open per path, the exclusive open
// across processes, and the I/O error record.
#include "qor/csi/kel/cluster/ClusterFileIO.h"
#include "qor/csi/kel/cluster/IOError.h"

#include "pelion/core/SystemError.h"
#include "pelion/system/test/ManualClock.h"
#include "qor/csi/kel/cluster/test/FaultyFilePlatform.h"
#include "qor/csi/kel/cluster/test/FileHolderChild.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <vector>

namespace {

using Csi::Cluster::ClusterFileIO;
using Csi::Cluster::kExclusiveOpenFlag;
using KelClusterTest::FaultyFilePlatform;
using Pelion::Ref;

// The callers' flags: the heartbeat file's first open, and the open that creates.
constexpr int kOpenExclusive = kExclusiveOpenFlag | O_RDWR | O_TRUNC;
// The mode argument takes effect only with O_CREAT, which is why opens with kOpenExclusive pass 0
// and opens with this one pass 0666.
constexpr int kCreateExclusive = kOpenExclusive | O_CREAT;

// The members are built in this order and destroyed in reverse. platform has to come before
// fileIO, which is constructed on it, and scratch outlives both, so the directory is still there
// when the file layer goes away.
struct FileIOTest : ::testing::Test {
   KelTest::ScratchDirectory scratch;
   FaultyFilePlatform platform;
   Ref<ClusterFileIO> fileIO{new ClusterFileIO(platform)};
};

// Reaching the end of the file is no error: a 16-byte read of a 3-byte file returns 0 with a count
// of 3, and the next one returns 0 with a count of 0. The caller tells the end by the count alone.
TEST_F(FileIOTest, ReadStopsAtTheEndAndCountsWhatCame) {
   const std::string path = scratch.Write("short", "abc");
   Ref<ClusterFileIO::File> file;
   ASSERT_EQ(fileIO->OpenFile(path, O_RDONLY, 0, file), 0);
   char buffer[16];
   size_t got = 99;
   EXPECT_EQ(fileIO->Read(*file, buffer, sizeof buffer, got), 0);
   EXPECT_EQ(std::string(buffer, got), "abc");
   EXPECT_EQ(fileIO->Read(*file, buffer, sizeof buffer, got), 0);
   EXPECT_EQ(got, 0u);

   platform.Fail(FaultyFilePlatform::kRead, EIO);
   // The count is set to a value Read cannot leave here by accident, so the 0 below shows that a
   // failing Read resets it.
   got = 99;
   EXPECT_EQ(fileIO->Read(*file, buffer, sizeof buffer, got), EIO);
   EXPECT_EQ(got, 0u);
}

TEST_F(FileIOTest, WriteThatTakesNoByteIsEioNotALoop) {
   Ref<ClusterFileIO::File> file;
   ASSERT_EQ(fileIO->OpenFile(scratch / "full", O_WRONLY | O_CREAT, 0600, file), 0);
   // Error 0 makes the platform's write take nothing without reporting a failure. Write has to
   // turn that into EIO itself: the 4 bytes still to go would never get fewer, so repeating the
   // call would not end.
   platform.Fail(FaultyFilePlatform::kWrite, 0);
   EXPECT_EQ(fileIO->Write(*file, "data", 4), EIO);
   EXPECT_EQ(platform.Count(FaultyFilePlatform::kWrite), 1);

   platform.Heal();
   // The same open file works again after the failure, and it holds "data" once, as the failed
   // attempt put nothing into it.
   EXPECT_EQ(fileIO->Write(*file, "data", 4), 0);
   EXPECT_EQ(KelTest::ReadFile(scratch / "full"), "data");
}

TEST_F(FileIOTest, InterruptedCallsAreRepeated) {
   const std::string path = scratch / "file";
   // Each call except close is armed to fail once with EINTR, so a single repeat gets through.
   // Close follows a different rule and is checked on its own at the end.
   for (int call = 0; call < FaultyFilePlatform::kCallCount; ++call) {
      if (call != FaultyFilePlatform::kClose) {
         platform.Fail(static_cast<FaultyFilePlatform::Call>(call), EINTR, 1);
      }
   }
   Ref<ClusterFileIO::File> file;
   // An open with these flags also locks and truncates, so the interruptions armed for open, flock
   // and ftruncate are all met inside this one call.
   ASSERT_EQ(fileIO->OpenFile(path, kCreateExclusive, 0666, file), 0);
   EXPECT_EQ(fileIO->Write(*file, "0123456789", 10), 0);
   // From offset 2 of "0123456789" a 4-byte read gives "2345", so the repeated seek and read
   // neither lose nor double the position.
   EXPECT_EQ(fileIO->Seek(*file, 2, SEEK_SET), 0);
   char buffer[4];
   size_t got = 0;
   EXPECT_EQ(fileIO->Read(*file, buffer, sizeof buffer, got), 0);
   EXPECT_EQ(std::string(buffer, got), "2345");
   EXPECT_EQ(fileIO->Fsync(*file), 0);
   struct stat status;
   EXPECT_EQ(fileIO->Fstat(*file, status), 0);
   EXPECT_EQ(status.st_size, 10);
   EXPECT_EQ(fileIO->Stat(path, status), 0);
   EXPECT_EQ(fileIO->Mkdir(scratch / "dir", 0700), 0);
   EXPECT_EQ(fileIO->Rename(scratch / "dir", scratch / "moved"), 0);
   EXPECT_EQ(fileIO->Unlink(path), 0);
   // The old entry has to be gone afterwards: ListDirectory replaces the vector's content rather
   // than adding to it. Only "moved" is left by then, since the file was unlinked and the
   // directory renamed.
   std::vector<std::string> names{"stale"};
   EXPECT_EQ(fileIO->ListDirectory(scratch.Path(), names), 0);
   EXPECT_EQ(names, std::vector<std::string>{"moved"})
       << "one listing, the interrupted one dropped";
   for (int call = 0; call < FaultyFilePlatform::kCallCount; ++call) {
      if (call != FaultyFilePlatform::kClose) {
         SCOPED_TRACE(call);
         // Two is the interrupted call plus its repeat. It is a lower bound, because an operation
         // may need more than one platform call.
         EXPECT_GE(platform.Count(static_cast<FaultyFilePlatform::Call>(call)), 2);
      }
   }

   // An interrupted close has released the descriptor already: it is not closed twice.
   platform.Fail(FaultyFilePlatform::kClose, EINTR, 1);
   // EINTR from close counts as success. A repeat could hit a descriptor that another thread has
   // since been given under the same number.
   EXPECT_EQ(file->Close(), 0);
   EXPECT_EQ(platform.Count(FaultyFilePlatform::kClose), 1);
}

TEST_F(FileIOTest, APathIsOpenOnceInTheProcess) {
   KelTest::DefaultLogCapture log;
   const std::string path = scratch.Write("hb", "content");
   Ref<ClusterFileIO::File> first;
   ASSERT_EQ(fileIO->OpenFile(path, O_RDONLY, 0, first), 0);
   // Taken after the first open, so any later growth would mean that a refused open had reached
   // the platform.
   const int opens = platform.Count(FaultyFilePlatform::kOpen);

   Ref<ClusterFileIO::File> second;
   EXPECT_EQ(fileIO->OpenFile(path, kOpenExclusive, 0, second), EBUSY);
   // This open is not exclusive and is refused all the same: the rule goes by path, not by flags.
   // Had it gone through, O_TRUNC would have emptied the file, which the content check below would
   // show.
   EXPECT_EQ(fileIO->OpenFile(path, O_WRONLY | O_TRUNC, 0, second), EBUSY);
   EXPECT_FALSE(second);
   EXPECT_EQ(platform.Count(FaultyFilePlatform::kOpen), opens) << "the file system untouched";
   EXPECT_EQ(log.Count("ClusterFileIO::OpenFile: " + path + " is already open"), 2);
   EXPECT_EQ(KelTest::ReadFile(path), "content");

   EXPECT_EQ(first->Close(), 0);
   EXPECT_EQ(first->GetDescriptor(), -1);
   EXPECT_EQ(first->Close(), 0) << "a second close does nothing";
   // first still refers to its File here. It is the Close, not the end of the reference, that has
   // freed the path.
   EXPECT_EQ(fileIO->OpenFile(path, kOpenExclusive, 0, second), 0);

   // Dropping the last reference closes the file and frees the path.
   const int closes = platform.Count(FaultyFilePlatform::kClose);
   second = nullptr;
   EXPECT_EQ(platform.Count(FaultyFilePlatform::kClose), closes + 1);
   EXPECT_EQ(fileIO->OpenFile(path, O_RDONLY, 0, second), 0);
}

TEST_F(FileIOTest, FailedOpensLeaveThePathFree) {
   const std::string path = scratch / "missing";
   Ref<ClusterFileIO::File> file;
   EXPECT_EQ(fileIO->OpenFile(path, kOpenExclusive, 0, file), ENOENT);
   EXPECT_FALSE(file);

   // A lock or truncation that fails closes the descriptor it opened.
   struct Case {
      FaultyFilePlatform::Call call;
      int error;
   };
   // The error reaches the caller unchanged in both cases. The path must also be given up each
   // time, or the next round and the final open would get EBUSY instead.
   for (const Case& c :
        {Case{FaultyFilePlatform::kFlock, ENOLCK}, Case{FaultyFilePlatform::kFtruncate, EROFS}}) {
      SCOPED_TRACE(c.call);
      platform.Fail(c.call, c.error, 1);
      const int closes = platform.Count(FaultyFilePlatform::kClose);
      EXPECT_EQ(fileIO->OpenFile(path, kCreateExclusive, 0666, file), c.error);
      EXPECT_EQ(platform.Count(FaultyFilePlatform::kClose), closes + 1);
   }
   EXPECT_EQ(fileIO->OpenFile(path, kCreateExclusive, 0666, file), 0);
}

TEST_F(FileIOTest, FailedCloseIsLoggedAndStillCloses) {
   KelTest::DefaultLogCapture log;
   const std::string path = scratch.Write("list");
   Ref<ClusterFileIO::File> file;
   ASSERT_EQ(fileIO->OpenFile(path, O_RDWR, 0, file), 0);
   platform.Fail(FaultyFilePlatform::kClose, EIO, 1);
   EXPECT_EQ(file->Close(), EIO);
   EXPECT_EQ(file->GetDescriptor(), -1);
   EXPECT_EQ(log.Count("ClusterFileIO::File::Close of " + path + " returned error " +
                       Pelion::System::GetErrorText(EIO) + " - still closed"),
             1);
   // A path still marked as open after a failed close would answer EBUSY here, with no open file
   // left through which to free it.
   EXPECT_EQ(fileIO->OpenFile(path, O_RDWR, 0, file), 0);
}

TEST_F(FileIOTest, FileHeldByAnotherProcessIsBusyAndUntouched) {
   const std::string path = scratch.Write("host-1-hb", "held content");
   {
      KelClusterTest::FileHolderChild holder(path, kOpenExclusive);
      ASSERT_EQ(holder.OpenResult(), 0);
      // The child's own open truncated the file, since kOpenExclusive contains O_TRUNC. The
      // content is written again so that a truncation by the refused opens below would be seen.
      KelTest::WriteFile(path, "held content");

      Ref<ClusterFileIO::File> file;
      // No file is open on this path in this process, so EBUSY comes from the lock the child
      // holds. The truncation has to wait until that lock is won; an O_TRUNC handed straight to
      // open would empty the holder's file first.
      EXPECT_EQ(fileIO->OpenFile(path, kOpenExclusive, 0, file), EBUSY);
      EXPECT_EQ(fileIO->OpenFile(path, kCreateExclusive, 0666, file), EBUSY);
      EXPECT_FALSE(file);
      EXPECT_EQ(KelTest::ReadFile(path), "held content") << "a refused open truncates nothing";

      // Without the flag the open is not exclusive.
      EXPECT_EQ(fileIO->OpenFile(path, O_RDONLY, 0, file), 0);
      // Needed before the next open, which would otherwise be refused because of this process's
      // own open file and not tell anything about the child.
      EXPECT_EQ(file->Close(), 0);

      ASSERT_TRUE(holder.Release());
      EXPECT_EQ(fileIO->OpenFile(path, kOpenExclusive, 0, file), 0);
      EXPECT_EQ(KelTest::ReadFile(path), "") << "truncated once it is ours";

      // Now the other process is refused.
      KelClusterTest::FileHolderChild refused(path, kOpenExclusive);
      EXPECT_EQ(refused.OpenResult(), EBUSY);
   }
}

struct RecordingIOError : Csi::Cluster::IOError {};

// The first pair of fields describes the failure that is still going on, the second the latest one
// that ended. EIO at second 2 is replaced by ESTALE at second 3 and never becomes the last error.
// EBUSY at second 4 moves ESTALE over with its time, and the EBUSY after it has nothing to move,
// so the last failure stays.
TEST(IOErrorRecord, FailuresRestartTheTimeAndSuccessOrBusyClearsThem) {
   Pelion::System::Testing::ManualClock clock;
   Pelion::System::ScopedMonotonicClock useClock(clock);
   const uint64_t start = clock.Now();
   struct Step {
      int error;
      uint64_t ioFailTime;
      uint32_t ioError;
      uint64_t lastIOFailTime;
      uint32_t lastIOError;
   };
   // Each step one second after the one before.
   const Step steps[] = {
       {0, 0, 0, 0, 0},
       {EIO, start + 2, EIO, 0, 0},
       {ESTALE, start + 3, ESTALE, 0, 0},
       {EBUSY, 0, 0, start + 3, ESTALE},
       {EBUSY, 0, 0, start + 3, ESTALE},
       {ENOENT, start + 6, ENOENT, start + 3, ESTALE},
       {0, 0, 0, start + 6, ENOENT},
   };
   RecordingIOError record;
   for (const Step& step : steps) {
      // The clock moves before the error is recorded, so the first step happens at start + 1 and
      // the EIO step at start + 2, as the table expects.
      clock.Advance(1);
      record.Record(step.error);
      const Csi::Cluster::IOError::State state = record.GetIOErrorState();
      SCOPED_TRACE(clock.Now() - start);
      EXPECT_EQ(state.ioFailTime, step.ioFailTime);
      EXPECT_EQ(state.ioError, step.ioError);
      EXPECT_EQ(state.lastIOFailTime, step.lastIOFailTime);
      EXPECT_EQ(state.lastIOError, step.lastIOError);
      EXPECT_EQ(record.GetIOError(), step.ioError);
   }
}

} // namespace
