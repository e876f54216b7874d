// The safe temporary directory and temporary files.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "lib/file/file.h"
#include "lib/file/test/FileTestUtil.h"

namespace {

// Points TMPDIR at the scratch directory for the length of a test, so the safe directory is made
// there, and works out the per-user name to expect. TearDown restores the variable.
class FileTempTest : public ScratchDirTest {
protected:
   void SetUp() override {
      const char* old = getenv("TMPDIR");
      // An unset variable and an empty one are different states, so the flag remembers which it
      // was.
      hadTmpDir_ = old != nullptr;
      oldTmpDir_ = old != nullptr ? old : "";
      setenv("TMPDIR", dir_.c_str(), 1);
      userDir_ = Path(std::string("zembla-") + getpwuid(geteuid())->pw_name);
   }
   void TearDown() override {
      if (hadTmpDir_) {
         setenv("TMPDIR", oldTmpDir_.c_str(), 1);
      } else {
         unsetenv("TMPDIR");
      }
   }

   // Permission bits of the path itself, as lstat does not follow a link. A missing path gives 0,
   // which matches none of the expected modes.
   static mode_t ModeOf(const std::string& path) {
      struct stat st;
      return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
   }

   bool hadTmpDir_ = false;
   std::string oldTmpDir_;
   std::string userDir_;
};

// Takes over a malloc'd string and frees it. Null becomes "(null)", so a failed call shows up as a
// readable mismatch.
std::string Taken(char* text) {
   std::string copy = text == nullptr ? "(null)" : text;
   free(text);
   return copy;
}

TEST_F(FileTempTest, SafeTmpDirIsThePrivateDirectoryUnderTmpDir) {
   EXPECT_EQ(Taken(File_GetSafeTmpDir(false)), userDir_);
   EXPECT_EQ(ModeOf(userDir_), 0700u);
   EXPECT_EQ(Taken(File_GetSafeTmpDir(false)), userDir_) << "kept while acceptable";
}

// The plain per-user name is refused when others could use it; a numbered one is taken:
// a new one the first time, an existing one found by listing the second time.
TEST_F(FileTempTest, SafeTmpDirRefusesAnOpenOrForeignDirectory) {
   for (bool foreign : {false, true}) {
      SCOPED_TRACE(foreign ? "another owner" : "mode 0755");
      std::string base = Path(foreign ? "foreign" : "open");
      // Moves the per-user name under the new base: cutting the length of dir_ off userDir_ leaves
      // the slash and the name.
      std::string userDir = base + userDir_.substr(dir_.size());
      ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
      ASSERT_EQ(mkdir(userDir.c_str(), 0700), 0);
      // mkdir's mode is reduced by the umask, chmod's is not, so the exact mode is set separately.
      ASSERT_EQ(chmod(userDir.c_str(), foreign ? 0700 : 0755), 0);
      if (foreign) {
         // Giving a directory away needs root. The "-77" directory stays with the test's user at
         // mode 0700, so it is acceptable and must be picked.
         ASSERT_EQ(chown(userDir.c_str(), 65534, 65534), 0);
         ASSERT_EQ(mkdir((userDir + "-77").c_str(), 0700), 0);
      }
      setenv("TMPDIR", base.c_str(), 1);

      std::string safe = Taken(File_GetSafeTmpDir(false));
      if (foreign) {
         EXPECT_EQ(safe, userDir + "-77");
      } else {
         EXPECT_EQ(safe.rfind(userDir + "-", 0), 0u) << safe;
         // The search begins one past the dash, so what follows must be digits to the end.
         EXPECT_EQ(safe.find_first_not_of("0123456789", userDir.size() + 1), std::string::npos);
      }
      EXPECT_EQ(ModeOf(safe), 0700u);
      EXPECT_EQ(ModeOf(userDir), foreign ? 0700u : 0755u) << "left as it was";
      std::filesystem::remove_all(base); // voids the kept answer
   }
}

TEST_F(FileTempTest, MakeTempNamesFilesAfterTheTag) {
   char* path = nullptr;
   int fd = File_MakeTemp(Path("log").c_str(), &path);
   ASSERT_GE(fd, 0);
   std::string name = Taken(path);
   close(fd);
   ASSERT_EQ(name.rfind(Path("log"), 0), 0u) << name;
   std::string number = name.substr(Path("log").size());
   ASSERT_FALSE(number.empty());
   EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos);
   EXPECT_EQ(std::stoul(number) % 2, 1u) << "files get odd numbers";
   EXPECT_EQ(ModeOf(name), 0600u);

   // A tag without a directory part puts the file in the safe temporary directory.
   fd = File_MakeTemp("relative", &path);
   ASSERT_GE(fd, 0);
   close(fd);
   EXPECT_EQ(Taken(path).rfind(userDir_ + "/relative", 0), 0u);
}

TEST_F(FileTempTest, MakeTempEx2MakesDirectoriesAndRetriesTakenNames) {
   int calls = 0;
   // Makes the name for each attempt and counts the attempts through the caller's data pointer.
   auto name = [](uint32_t number, void* data) -> char* {
      int* count = static_cast<int*>(data);
      ++*count;
      // The first two attempts hit a name that exists.
      return strdup(*count <= 2 ? "taken" : ("d" + std::to_string(number)).c_str());
   };
   ASSERT_EQ(mkdir(Path("taken").c_str(), 0755), 0);
   char* path = nullptr;
   // For a directory the result is 0 and not a descriptor. Two taken names and one free one make
   // the three calls checked below.
   EXPECT_EQ(File_MakeTempEx2(dir_.c_str(), false, name, &calls, &path), 0);
   std::string made = Taken(path);
   EXPECT_EQ(calls, 3);
   EXPECT_TRUE(std::filesystem::is_directory(made));
   EXPECT_EQ(ModeOf(made), 0700u);
   EXPECT_EQ(std::stoul(made.substr(Path("d").size())) % 2, 0u) << "directories get even ones";

   EXPECT_EQ(File_MakeTempEx2(nullptr, true, name, &calls, &path), -1);
   EXPECT_EQ(errno, EFAULT);
   EXPECT_EQ(File_MakeTempEx(Path("none").c_str(), "x", &path), -1);
   EXPECT_EQ(errno, ENOENT);
}

} // namespace
