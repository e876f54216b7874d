#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/misc/posix.h"
#include "testsupport/ScratchDirectory.h"

namespace {

class PosixTest : public testing::Test {
protected:
   std::string Path(const std::string& name) const { return scratch / name; }

   KelTest::ScratchDirectory scratch;
   const std::string dir_ = scratch.Path();
};

} // namespace

TEST_F(PosixTest, FileCallsPassResultsThrough) {
   // UTF-8 names pass unchanged under the default UTF-8 code set.
   const std::string file = Path("f\xC3\xA9");
   mode_t oldMask = umask(022);
   int fd = Posix_Open(file.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0640);
   umask(oldMask);
   ASSERT_GE(fd, 0);
   close(fd);

   struct stat st;
   ASSERT_EQ(Posix_Stat(file.c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 0777, 0640u);
   EXPECT_EQ(Posix_Open(file.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0640), -1);
   EXPECT_EQ(errno, EEXIST);

   EXPECT_EQ(Posix_Access(file.c_str(), R_OK), 0);
   EXPECT_EQ(Posix_EuidAccess(file.c_str(), F_OK), 0);
   FILE* f = Posix_Fopen(file.c_str(), "r");
   ASSERT_NE(f, nullptr);
   fclose(f);

   const std::string sub = Path("sub");
   ASSERT_EQ(Posix_Mkdir(sub.c_str(), 0700), 0);
   DIR* d = Posix_OpenDir(sub.c_str());
   ASSERT_NE(d, nullptr);
   closedir(d);
   struct statfs sfs;
   EXPECT_EQ(Posix_Statfs(sub.c_str(), &sfs), 0);

   const std::string moved = sub + "/moved";
   ASSERT_EQ(Posix_Rename(file.c_str(), moved.c_str()), 0);
   EXPECT_EQ(Posix_Lstat(file.c_str(), &st), -1);
   EXPECT_EQ(errno, ENOENT);
   EXPECT_EQ(Posix_Rmdir(sub.c_str()), -1);
   EXPECT_EQ(errno, ENOTEMPTY);
   EXPECT_EQ(Posix_Unlink(moved.c_str()), 0);
   EXPECT_EQ(Posix_Rmdir(sub.c_str()), 0);
   EXPECT_EQ(Posix_OpenDir(sub.c_str()), nullptr);
   EXPECT_EQ(errno, ENOENT);
}

TEST_F(PosixTest, NullPathFailsWithEfault) {
   struct stat st;
   errno = 0;
   EXPECT_EQ(Posix_Stat(nullptr, &st), -1);
   EXPECT_EQ(errno, EFAULT);
   errno = 0;
   EXPECT_EQ(Posix_OpenDir(nullptr), nullptr); // opendir itself would crash
   EXPECT_EQ(errno, EFAULT);
   errno = 0;
   EXPECT_EQ(Posix_Rename(Path("a").c_str(), nullptr), -1);
   EXPECT_EQ(errno, EFAULT);
   EXPECT_EQ(Posix_Getenv(nullptr), nullptr);
   EXPECT_EQ(Posix_Getpwnam(nullptr), nullptr);
}

TEST_F(PosixTest, ReadLinkGrowsItsBufferForLongTargets) {
   for (size_t length : {size_t(1), size_t(2047), size_t(2048), size_t(3000)}) {
      SCOPED_TRACE(length);
      std::string target(length, 'x');
      for (size_t k = 255; k < length; k += 256) {
         target[k] = '/'; // keep each component within NAME_MAX
      }
      const std::string link = Path("link" + std::to_string(length));
      ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
      char* read = Posix_ReadLink(link.c_str());
      ASSERT_NE(read, nullptr);
      EXPECT_EQ(std::string(read), target);
      free(read);
   }
   EXPECT_EQ(Posix_ReadLink(Path("none").c_str()), nullptr);
   EXPECT_EQ(errno, ENOENT);
}

TEST_F(PosixTest, RealPathResolvesLinks) {
   const std::string link = Path("l");
   ASSERT_EQ(symlink(".", link.c_str()), 0);
   char* resolved = Posix_RealPath((link + "/./l").c_str());
   char want[PATH_MAX];
   ASSERT_NE(realpath(dir_.c_str(), want), nullptr);
   ASSERT_NE(resolved, nullptr);
   EXPECT_STREQ(resolved, want);
   free(resolved);
   EXPECT_EQ(Posix_RealPath(Path("none").c_str()), nullptr);
}

TEST(PosixGetenv, CachedValueStaysValidUntilTwoMoreChanges) {
   const char* kName = "MISC_GETENV_TEST";
   unsetenv(kName);
   EXPECT_EQ(Posix_Getenv(kName), nullptr);

   setenv(kName, "one", 1);
   const char* first = Posix_Getenv(kName);
   ASSERT_NE(first, nullptr);
   EXPECT_STREQ(first, "one");
   EXPECT_EQ(Posix_Getenv(kName), first) << "an unchanged value is the same pointer";

   setenv(kName, "two", 1);
   const char* second = Posix_Getenv(kName);
   EXPECT_NE(second, first);
   EXPECT_STREQ(second, "two");
   EXPECT_STREQ(first, "one") << "the replaced value is still readable";

   setenv(kName, "three", 1);
   EXPECT_STREQ(Posix_Getenv(kName), "three");
   EXPECT_STREQ(second, "two");
   unsetenv(kName);
   EXPECT_EQ(Posix_Getenv(kName), nullptr);
}

TEST(PosixPasswd, CopiesTheEntry) {
   struct passwd* want = getpwuid(0);
   ASSERT_NE(want, nullptr);
   const std::string name = want->pw_name, dir = want->pw_dir, shell = want->pw_shell;

   struct passwd* byName = Posix_Getpwnam(name.c_str());
   ASSERT_NE(byName, nullptr);
   EXPECT_EQ(byName->pw_uid, 0u);
   EXPECT_EQ(std::string(byName->pw_dir), dir);
   EXPECT_EQ(std::string(byName->pw_shell), shell);

   struct passwd* byUid = Posix_Getpwuid(0);
   EXPECT_EQ(byUid, byName) << "one shared record";
   EXPECT_EQ(std::string(byUid->pw_name), name);

   EXPECT_EQ(Posix_Getpwnam("nosuchmiscuser"), nullptr);
}

TEST(PosixPasswd, ReentrantFormPacksIntoTheCallersBuffer) {
   struct passwd pw;
   struct passwd* result = nullptr;
   char buf[4096];
   ASSERT_EQ(Posix_Getpwuid_r(0, &pw, buf, sizeof buf, &result), 0);
   ASSERT_EQ(result, &pw);
   struct passwd* want = getpwuid(0);
   EXPECT_STREQ(pw.pw_name, want->pw_name);
   EXPECT_STREQ(pw.pw_dir, want->pw_dir);
   EXPECT_GE(pw.pw_name, buf);
   EXPECT_LT(pw.pw_shell, buf + sizeof buf);

   EXPECT_EQ(Posix_Getpwuid_r(0, &pw, buf, 1, &result), ERANGE);

   // An id with no entry: 0 and no record.
   uid_t unused = 0x7FFFFFF0;
   ASSERT_EQ(getpwuid(unused), nullptr);
   EXPECT_EQ(Posix_Getpwuid_r(unused, &pw, buf, sizeof buf, &result), 0);
   EXPECT_EQ(result, nullptr);
}

TEST(PosixDlopen, OpensByPath) {
   void* self = Posix_Dlopen(nullptr, RTLD_NOW);
   EXPECT_NE(self, nullptr);
   dlclose(self);
   EXPECT_EQ(Posix_Dlopen("/nonexistent/libmisc.so", RTLD_NOW), nullptr);
}

TEST(PosixDeathTest, UnconvertiblePathsFailWithEinvalAndCallNothing) {
   // A fresh process, so that the current code set is chosen from this environment.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   EXPECT_EXIT(
       {
          setenv("G_FILENAME_ENCODING", "US-ASCII", 1);
          const char* bad = "/tmp/miscPosix\xC3\xA9";
          errno = 0;
          bool ok = Posix_Open(bad, O_CREAT | O_WRONLY, 0600) == -1 && errno == EINVAL;
          ok = ok && access(bad, F_OK) == -1;
          errno = 0;
          ok = ok && Posix_Rename("/tmp", bad) == -1 && errno == EINVAL;
          errno = 0;
          ok = ok && Posix_Dlopen(bad, RTLD_NOW) == nullptr && errno == EINVAL;
          errno = 0;
          ok = ok && Posix_Getenv("MISC\xC3\xA9") == nullptr && errno == EINVAL;
          struct stat st;
          errno = 0;
          ok = ok && Posix_Stat("/tmp", &st) == 0 && errno == 0;
          _exit(ok ? 0 : 1);
       },
       testing::ExitedWithCode(0), "");
}
