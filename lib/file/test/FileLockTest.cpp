// The advisory lock protocol: member records, identities, contention and clean-up.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "lib/file/fileIO.h"
#include "lib/file/fileInt.h"
#include "lib/file/fileLock.h"
#include "lib/file/fileLockInt.h"
#include "lib/file/test/FileTestUtil.h"
#include "lib/misc/util.h"
#include "lib/user/msg.h"
#include "testsupport/ForkedChild.h"

namespace {

using KelTest::ReadFile;
using KelTest::WriteFile;

// Counts the lock protocol's sleeps instead of sleeping; a test may act on each one.
long sleptMicroseconds;
// Largest single request in microseconds. The sum alone could not show that one wait had grown too
// long.
long longestSleep;
// Runs after both counters are updated, so an action already finds its own sleep counted. While it
// is empty, FakeSleep just counts.
std::function<void()> onSleep;

// Returns at once, so a lock attempt that would wait for seconds goes through its whole schedule
// immediately. The time-out tests can use it because the locker's limit follows the sleeps it asks
// for: no clock moves here, yet a 2500 ms limit still runs out.
void FakeSleep(long microseconds) {
   sleptMicroseconds += microseconds;
   longestSleep = std::max(longestSleep, microseconds);
   if (onSleep) {
      onSleep();
   }
}

// Gives each test one file to lock and the lock directory belonging to it, the file's path plus
// ".lck". Neither exists after SetUp; the locker or WriteMember creates the directory. The sleep
// function and its hook are globals, so TearDown puts them back even when a test stopped at a
// failed assertion.
class FileLockTest : public ScratchDirTest {
protected:
   void SetUp() override {
      // WriteMember takes the location checksum over the text of this path, so a symbolic link
      // left in it would give another checksum than the resolved spelling of the same directory.
      char* real = realpath(dir_.c_str(), nullptr);
      dir_ = real;
      free(real);
      file_ = Path("locked");
      lockDir_ = file_ + ".lck";
   }
   void TearDown() override {
      fileSleepFunction = Util_Usleep;
      // The hook may capture locals of a test body by reference; it must be gone before a later
      // test sleeps.
      onSleep = nullptr;
   }
   void UseFakeSleep() {
      // The counters are globals and still hold what an earlier test slept, so they start again
      // from zero here.
      sleptMicroseconds = 0;
      longestSleep = 0;
      fileSleepFunction = FakeSleep;
   }

   // Names in the lock directory, in no particular order. With the error code overload a missing
   // directory yields an end iterator, so the result is an empty list and not an exception.
   std::vector<std::string> LockDirEntries() const {
      std::vector<std::string> names;
      std::error_code ignored;
      for (const auto& entry : std::filesystem::directory_iterator(lockDir_, ignored)) {
         names.push_back(entry.path().filename());
      }
      return names;
   }

   // A member record of another locker, as its own process would have written it.
   void WriteMember(const std::string& name, const std::string& machineID,
                    const std::string& executionID, uint32_t lamport, const char* type) {
      // The result is ignored because the directory may already be there, as when one test writes
      // several members.
      mkdir(lockDir_.c_str(), 0755);
      LockValues values;
      values.machineID = machineID;
      values.executionID = executionID;
      values.lamportNumber = lamport;
      values.lockType = type;
      values.locationChecksum = FileLockLocationChecksum(lockDir_.c_str());
      char buffer[FILELOCK_DATA_SIZE];
      FileLockFormatMember(values, buffer);
      // The length is given because the record is a fixed-size block: building the string from the
      // bare pointer would stop at the first zero byte and write a shorter file.
      WriteFile(lockDir_ + "/" + name, std::string(buffer, sizeof buffer));
   }

   std::string file_;
   std::string lockDir_;
};

TEST(FileLockNormalizePath, UsesTheFullDirectory) {
   // With a null buffer getcwd allocates the string itself, hence the free at the end. Only the
   // "relative" case depends on it.
   char* cwd = getcwd(nullptr, 0);
   const struct {
      const char* path;
      std::string want;
   } kCases[] = {
       {"/kel-no-such-file", "/kel-no-such-file"}, // directly in "/", not in the cwd
       {"/tmp//x", "/tmp/x"},
       {"relative", std::string(cwd) + "/relative"},
   };
   for (const auto& c : kCases) {
      SCOPED_TRACE(c.path);
      char* normal = FileLockNormalizePath(c.path);
      ASSERT_NE(normal, nullptr);
      EXPECT_EQ(normal, c.want);
      free(normal);
   }
   free(cwd);
   EXPECT_EQ(FileLockNormalizePath(nullptr), nullptr);
}

// Builds the expected id from the kernel's own record and compares: pid, a dash, the start time,
// then the command in parentheses. The start time is what tells this process from a later one that
// gets the same pid.
TEST(FileLockIdentity, ExecutionIdComesFromProcStat) {
   std::ifstream in("/proc/self/stat");
   std::string line;
   std::getline(in, line);
   // The command name may itself hold spaces and parentheses, so fields are counted from the last
   // ") " and not from the start of the line.
   size_t close = line.rfind(") ");
   std::istringstream rest(line.substr(close + 2));
   std::string field;
   // Field 3 is the first one behind the command. The loop overwrites the same string until it
   // holds field 22, the process's start time in clock ticks since boot.
   for (int i = 3; i <= 22; i++) {
      rest >> field;
   }
   // Cuts out the command with both parentheses. For "42 (kel) S" the " (" is at 2 and the ") " at
   // 7, so the piece starts at 3 and is 5 long: "(kel)".
   std::string command = line.substr(line.find(" (") + 1, close - line.find(" ("));
   // A member record separates its fields by spaces, so a space inside the id would break the
   // record into too many fields.
   for (char& c : command) {
      c = c == ' ' ? '_' : c;
   }
   std::string want = std::to_string(getpid()) + "-" + field + command;

   char* mine = FileLockProcessDescriptor(getpid());
   ASSERT_NE(mine, nullptr);
   EXPECT_EQ(mine, want);
   EXPECT_STREQ(FileLockGetExecutionID(), mine);
   EXPECT_TRUE(FileLockValidExecutionID(mine));
   free(mine);

   pid_t dead = fork();
   if (dead == 0) {
      _exit(0);
   }
   // Reaping matters: a zombie still has its entry under /proc, and its descriptor could still be
   // read.
   waitpid(dead, nullptr, 0);
   EXPECT_EQ(FileLockProcessDescriptor(dead), nullptr);

   // The pid is alive but the start time 1 is not this process's, so the id must count as that of
   // a dead owner.
   std::string reused = std::to_string(getpid()) + "-1(other)";
   EXPECT_FALSE(FileLockValidExecutionID(reused.c_str())) << "the pid was reused";
   // A bare pid has no start time to compare, so the answer depends on whether such a process
   // runs: no for the reaped child, yes for this process.
   EXPECT_FALSE(FileLockValidExecutionID(std::to_string(dead).c_str()));
   EXPECT_TRUE(FileLockValidExecutionID(std::to_string(getpid()).c_str()));
   EXPECT_TRUE(FileLockValidExecutionID("garbage")) << "unparsable ids are kept";

   std::string machine = FileLockGetMachineID();
   EXPECT_EQ(machine.size(), 16u);
   EXPECT_EQ(machine.find('/'), std::string::npos);
}

TEST(FileLockIdentity, ParsesProcessDescriptors) {
   const struct {
      const char* text;
      bool ok;
      pid_t pid;
      uint64_t start;
   } kCases[] = {
       {"123-456(kel)", true, 123, 456},
       {"123-456", true, 123, 456},
       {"77", true, 77, 0},
       {"-5-1", false, 0, 0},
       {"x12", false, 0, 0},
       {"", false, 0, 0},
   };
   for (const auto& c : kCases) {
      SCOPED_TRACE(c.text);
      pid_t pid = 0;
      // Starts at 99 so that the "77" case proves the parser stores 0 for a missing start time and
      // does not just leave the variable alone.
      uint64_t start = 99;
      ASSERT_EQ(FileLockParseProcessDescriptor(c.text, &pid, &start), c.ok);
      if (c.ok) {
         EXPECT_EQ(pid, c.pid);
         EXPECT_EQ(start, c.start);
      }
   }
}

TEST(FileLockIdentity, LocationChecksumTakesBytesAsSigned) {
   // 5381 * 33 - 61 for the byte 0xC3 as -61; 5381 * 33 + 195 if it were unsigned.
   EXPECT_EQ(FileLockLocationChecksum("\xC3"), "177512");
   EXPECT_EQ(FileLockLocationChecksum(""), "5381");
}

TEST(FileLockMember, FormatsAndParsesBothLayouts) {
   LockValues written;
   written.machineID = "AbCdEfGhIjKlMnOp";
   written.executionID = "4242-98765(kel)";
   written.lamportNumber = 17;
   written.lockType = "S";
   written.locationChecksum = "12345";
   char buffer[FILELOCK_DATA_SIZE + 1];
   FileLockFormatMember(written, buffer);
   // The start time appears twice, inside the execution id and again as the fifth field. Readers
   // of the older layout find it only in the fifth.
   EXPECT_STREQ(buffer, "AbCdEfGhIjKlMnOp 4242-98765(kel) 17 S 98765 lc=12345");
   // The buffer starts uninitialised, so this shows that the formatter itself clears the rest of
   // the block; otherwise stray memory would end up in member files.
   for (size_t i = strlen(buffer); i < FILELOCK_DATA_SIZE; i++) {
      ASSERT_EQ(buffer[i], '\0');
   }

   // In the older layout the execution id is a bare pid, and the parser joins it with the fifth
   // field: "4242" and "98765" become "4242-98765". The last case shows that an unknown property
   // is passed over and a later "lc" still found.
   const struct {
      const char* text;
      const char* executionID;
      uint32_t lamport;
      const char* type;
      const char* checksum; // null: none
   } kCases[] = {
       {"AbCd 4242-98765(kel) 17 S 98765 lc=12345", "4242-98765(kel)", 17, "S", "12345"},
       {"AbCd 4242 17 X 98765 lc=12345", "4242-98765", 17, "X", "12345"}, // older layout
       {"AbCd 4242-9 3 X 9", "4242-9", 3, "X", nullptr},
       {"AbCd 4242-9 3 X 9 other=1 lc=5", "4242-9", 3, "X", "5"},
   };
   for (const auto& c : kCases) {
      SCOPED_TRACE(c.text);
      LockValues values;
      std::vector<std::string> fields;
      ASSERT_TRUE(FileLockParseMember(c.text, &values, &fields));
      EXPECT_EQ(values.machineID, "AbCd");
      EXPECT_EQ(values.executionID, c.executionID);
      EXPECT_EQ(values.lamportNumber, c.lamport);
      EXPECT_EQ(values.lockType, c.type);
      // A record without a checksum must stay distinguishable from one that has it, so the value
      // is optional and not an empty string.
      EXPECT_EQ(values.locationChecksum.has_value(), c.checksum != nullptr);
      if (c.checksum != nullptr) {
         EXPECT_EQ(*values.locationChecksum, c.checksum);
      }
   }
}

TEST(FileLockMember, RefusesProblematicRecords) {
   // Five fields are the minimum: machine, execution id, ticket, type and start time. Properties
   // follow as name=value; in the last record 5 fields and 12 properties make 17.
   const char* kProblematic[] = {
       "AbCd 1-1 3 X",                                              // too few fields
       "AbCd 1-1 three X 1",                                        // ticket not a number
       "AbCd 1-1 3 Q 1",                                            // neither S nor X
       "AbCd 1-1 3 X 1 lc",                                         // no "="
       "AbCd 1-1 3 X 1 =5",                                         // "=" first
       "AbCd 1-1 3 X 1 lc=",                                        // nothing after it
       "m e 1 X 1 a=1 a=1 a=1 a=1 a=1 a=1 a=1 a=1 a=1 a=1 a=1 a=1", // 17 fields
   };
   for (const char* text : kProblematic) {
      SCOPED_TRACE(text);
      LockValues values;
      std::vector<std::string> fields;
      EXPECT_FALSE(FileLockParseMember(text, &values, &fields));
   }
}

TEST(FileLockSleeper, WaitsLongerTheLongerItWaits) {
   // The values fit a flat 100 ms at first, then (n - 20) * 100 ms: 21 gives 100, 22 gives 200, 40
   // gives 2000, which is also the ceiling for larger n.
   const struct {
      uint32_t n;
      uint32_t msec;
   } kCases[] = {{1, 100}, {21, 100}, {22, 200}, {23, 300}, {40, 2000}, {41, 2000}, {500, 2000}};
   for (const auto& c : kCases) {
      EXPECT_EQ(FileLockSleepMsec(c.n), c.msec) << c.n;
   }
}

TEST_F(FileLockTest, SharedLockersShareAndAWriterWaitsForAll) {
   int err = -1;
   // A limit of 0 means one try without waiting, so this test needs no fake sleep.
   FileLockToken* first = FileLock_Lock(file_.c_str(), true, 0, &err, nullptr);
   ASSERT_NE(first, nullptr);
   FileLockToken* second = FileLock_Lock(file_.c_str(), true, 0, &err, nullptr);
   ASSERT_NE(second, nullptr);
   // Both locks belong to this one process, yet each has a member file of its own: the holder is
   // the token, not the process.
   EXPECT_EQ(LockDirEntries().size(), 2u);
   // The umask can be read only by setting it, so it is set and put back at once. With a mask of
   // 027 the expected mode would be 0755 & ~027 = 0750.
   mode_t mask = umask(022);
   umask(mask);
   struct stat st;
   ASSERT_EQ(stat(lockDir_.c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 07777, 0755 & ~mask) << "others may not add or remove members";

   MsgList* messages = nullptr;
   // Null comes back for a time-out and for a failure alike; err tells them apart, being 0 for the
   // time-out. The message list still describes it as error 11, EAGAIN on Linux.
   EXPECT_EQ(FileLock_Lock(file_.c_str(), false, 0, &err, &messages), nullptr);
   EXPECT_EQ(err, 0) << "a time-out";
   char* text = MsgList_ToString(messages);
   EXPECT_STREQ(text,
                "A file locking error (11) has occurred: Resource temporarily unavailable.\n");
   free(text);
   MsgList_Free(messages);
   EXPECT_EQ(LockDirEntries().size(), 2u) << "the refused writer left nothing behind";

   EXPECT_TRUE(FileLock_Unlock(first, &err, nullptr));
   // One reader has gone, but the remaining one is enough to keep a writer out.
   EXPECT_EQ(FileLock_Lock(file_.c_str(), false, 0, &err, nullptr), nullptr);
   EXPECT_TRUE(FileLock_Unlock(second, &err, nullptr));
   EXPECT_FALSE(std::filesystem::exists(lockDir_)) << "the last holder removes the directory";

   // The directory went with the last reader, so this also shows that a new locker makes it again.
   FileLockToken* writer = FileLock_Lock(file_.c_str(), false, 0, &err, nullptr);
   ASSERT_NE(writer, nullptr);
   EXPECT_EQ(FileLock_Lock(file_.c_str(), true, 0, &err, nullptr), nullptr)
       << "a reader waits for the writer";
   EXPECT_TRUE(FileLock_Unlock(writer, &err, nullptr));
}

// Two processes: the second open with the advisory lock gives up after the retry time.
TEST_F(FileLockTest, SecondProcessGetsTheLockedResult) {
   // Two pipes put the processes in order without guessing at delays: the child reports on the
   // first once it has tried to open, and keeps the lock until a byte arrives on the second.
   int locked[2];
   int release[2];
   ASSERT_EQ(pipe(locked), 0);
   ASSERT_EQ(pipe(release), 0);
   const uint32_t kLockedWrite = FILEIO_OPEN_LOCK_ADVISORY | FILEIO_OPEN_ACCESS_WRITE;

   pid_t holder = fork();
   if (holder == 0) {
      FileIODescriptor fd;
      // The child reports by a letter, because a failed assertion in a forked process would be
      // recorded only in its own copy of the test state.
      char byte =
          FileIO_Open(&fd, file_.c_str(), kLockedWrite, FILEIO_ACTION_OPEN_CREATE) == FILEIO_SUCCESS
              ? 'L'
              : 'F';
      (void)!write(locked[1], &byte, 1);
      (void)!read(release[0], &byte, 1);
      // _exit ends the child here, so it does not return into the test runner; the result of the
      // close travels in the exit status.
      _exit(FileIO_Close(&fd) == FILEIO_SUCCESS ? 0 : 1);
   }
   char byte = 0;
   ASSERT_EQ(read(locked[0], &byte, 1), 1);
   ASSERT_EQ(byte, 'L');

   FileIODescriptor fd;
   auto start = std::chrono::steady_clock::now();
   EXPECT_EQ(FileIO_Open(&fd, file_.c_str(), kLockedWrite, FILEIO_ACTION_OPEN_CREATE), FILEIO_LOCK);
   auto waited = std::chrono::steady_clock::now() - start;
   EXPECT_FALSE(FileIO_IsValid(&fd));
   // This test sleeps for real. The lower bound proves that the open kept trying before it gave
   // up; the upper one is wide, to allow for a loaded machine.
   EXPECT_GE(waited, std::chrono::milliseconds(2500));
   EXPECT_LT(waited, std::chrono::seconds(10));

   ASSERT_EQ(write(release[1], "r", 1), 1);
   int status = -1;
   waitpid(holder, &status, 0);
   EXPECT_EQ(status, 0);
   // The holder has closed its file and exited, so the same open now succeeds. The token is kept
   // in the descriptor, and closing that gives up the lock and its directory.
   ASSERT_EQ(FileIO_Open(&fd, file_.c_str(), kLockedWrite, FILEIO_ACTION_OPEN_CREATE),
             FILEIO_SUCCESS);
   EXPECT_NE(fd.lockToken, nullptr);
   EXPECT_EQ(FileIO_Close(&fd), FILEIO_SUCCESS);
   EXPECT_FALSE(std::filesystem::exists(lockDir_));
   for (int p : {locked[0], locked[1], release[0], release[1]}) {
      close(p);
   }
}

TEST_F(FileLockTest, DeadProcessesLockIsCleanedUp) {
   // Asking before the fork means that any id kept by then is copied into the child. A member
   // written under the parent's id would name a live process and would not be cleaned up below.
   FileLockGetExecutionID(); // the child must not inherit this process's id
   // The child exits with 0 while it still holds the lock, leaving its member file without a
   // living owner.
   int status = KelTest::ExitStatusOfChild([&] {
      int err;
      return FileLock_Lock(file_.c_str(), false, 0, &err, nullptr) != nullptr ? 0 : 1;
   });
   ASSERT_EQ(status, 0);
   std::vector<std::string> left = LockDirEntries();
   ASSERT_EQ(left.size(), 1u) << "the child died holding its lock";

   int err = -1;
   auto start = std::chrono::steady_clock::now();
   FileLockToken* token = FileLock_Lock(file_.c_str(), false, 2500, &err, nullptr);
   ASSERT_NE(token, nullptr);
   // The limit is 2500 ms, so success in under 2000 ms shows that the dead owner's member was
   // removed and not waited out.
   EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
   std::vector<std::string> now = LockDirEntries();
   ASSERT_EQ(now.size(), 1u);
   EXPECT_NE(now[0], left[0]);
   EXPECT_TRUE(FileLock_Unlock(token, &err, nullptr));
}

TEST_F(FileLockTest, AnotherMachinesMemberIsWaitedForUntilTheLimit) {
   UseFakeSleep();
   // The process id means nothing on this machine, so the owner cannot be checked here and its
   // member has to be respected.
   WriteMember("M00001.lck", "OtherMachine0000", "1-1(init)", 1, "X");
   int err = -1;
   EXPECT_EQ(FileLock_Lock(file_.c_str(), false, 2500, &err, nullptr), nullptr);
   EXPECT_EQ(err, 0);
   // 21 sleeps of 100 ms, then 200 and 300 ms pass 2500 ms.
   EXPECT_EQ(sleptMicroseconds, 2600 * 1000);
   EXPECT_LE(longestSleep, 900 * 1000);
   // After the time-out the foreign member is untouched and this locker's own has been withdrawn.
   EXPECT_EQ(LockDirEntries(), std::vector<std::string>{"M00001.lck"});
}

TEST_F(FileLockTest, ProblematicMemberIsDeletedAndIgnored) {
   mkdir(lockDir_.c_str(), 0755);
   // Two sorts of rubbish: a proper member name with unreadable contents, and a name that is no
   // lock name. With a limit of 0 both must go without any waiting.
   WriteFile(lockDir_ + "/M00002.lck", "too short");
   WriteFile(lockDir_ + "/junk", "not a lock name");
   int err = -1;
   FileLockToken* token = FileLock_Lock(file_.c_str(), false, 0, &err, nullptr);
   ASSERT_NE(token, nullptr);
   std::vector<std::string> now = LockDirEntries();
   ASSERT_EQ(now.size(), 1u);
   EXPECT_EQ(now[0][0], 'M');
   EXPECT_NE(now[0], "M00002.lck");
   EXPECT_TRUE(FileLock_Unlock(token, &err, nullptr));
}

TEST_F(FileLockTest, StaleEntryDirectoryIsDiscardedWithItsFiles) {
   UseFakeSleep();
   // A locker of another host died while creating its member.
   WriteMember("M00005.lck", "OtherMachine0000", "1-1(init)", 1, "X");
   // The D and E entries carry the same number as the member. While the D directory exists, the
   // member counts as still being made, which is what sets this case apart from the plain foreign
   // member above.
   ASSERT_EQ(mkdir((lockDir_ + "/D00005.lck").c_str(), 0755), 0);
   WriteFile(lockDir_ + "/E00005.lck", "");

   int err = -1;
   FileLockToken* token = FileLock_Lock(file_.c_str(), false, 2500, &err, nullptr);
   ASSERT_NE(token, nullptr) << err;
   // The caller's limit is 2500 ms, yet the lock is granted after more than 8000 ms: watching an
   // entry directory is not cut short by that limit.
   EXPECT_GT(sleptMicroseconds, 8000 * 1000) << "watched for more than 8 s of scans";
   std::vector<std::string> now = LockDirEntries();
   ASSERT_EQ(now.size(), 1u);
   EXPECT_NE(now[0], "M00005.lck");
   EXPECT_TRUE(FileLock_Unlock(token, &err, nullptr));
}

// A failure of the waiting scan must not leave this locker's member behind.
TEST_F(FileLockTest, FailedWaitRemovesTheOwnMember) {
   UseFakeSleep();
   ASSERT_EQ(mkdir(lockDir_.c_str(), 0755), 0);
   // The entry directory makes the locker wait in its scan after its own member has been written,
   // which is the moment the hook needs.
   ASSERT_EQ(mkdir((lockDir_ + "/D00007.lck").c_str(), 0755), 0);
   std::string ownMember;
   // Acts on the first sleep: it notes this locker's own member, then swaps the entry directory
   // for a broken member under a number that is not the locker's. Once the member is known, later
   // sleeps do nothing.
   onSleep = [&] {
      if (!ownMember.empty()) {
         return;
      }
      for (const std::string& name : LockDirEntries()) {
         if (name[0] == 'M') {
            ownMember = name;
         }
      }
      // The other locker finishes as a member that cannot be read or deleted.
      std::string bad = lockDir_ + (ownMember == "M00000.lck" ? "/M00001.lck" : "/M00000.lck");
      // Without the entry directory the scan no longer waits and goes on to look at the members.
      rmdir((lockDir_ + "/D00007.lck").c_str());
      // A directory under a member's name cannot be read as a file, which gives EISDIR; the file
      // put inside keeps it from being removed as an empty directory.
      mkdir(bad.c_str(), 0755);
      WriteFile(bad + "/inside", "");
   };

   int err = -1;
   EXPECT_EQ(FileLock_Lock(file_.c_str(), false, 2500, &err, nullptr), nullptr);
   EXPECT_EQ(err, EISDIR);
   // Had the hook not seen the member, the check below would look for the wrong path and prove
   // nothing.
   ASSERT_FALSE(ownMember.empty());
   EXPECT_FALSE(std::filesystem::exists(lockDir_ + "/" + ownMember));
}

TEST_F(FileLockTest, ReadOnlyDirectoryGivesAnImplicitSharedLock) {
   // Others may enter the directory but not write to it, so the unprivileged child can reach the
   // file but cannot create a lock directory beside it.
   ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
   WriteFile(file_, "data");
   int status = KelTest::RunUnprivileged([&] {
      int err = 0;
      // A writer gets no lock here and the reason, EACCES. A reader does get a token, though no
      // lock directory exists. The return values 1 to 3 tell which step failed.
      if (FileLock_Lock(file_.c_str(), false, 0, &err, nullptr) != nullptr || err != EACCES) {
         return 1;
      }
      FileLockToken* token = FileLock_Lock(file_.c_str(), true, 0, &err, nullptr);
      if (token == nullptr || access(lockDir_.c_str(), F_OK) == 0) {
         return 2;
      }
      // This token has no member file behind it, and unlocking it must succeed all the same.
      return FileLock_Unlock(token, &err, nullptr) ? 0 : 3;
   });
   EXPECT_EQ(status, 0);
   EXPECT_EQ(ReadFile(file_), "data");
}

} // namespace
