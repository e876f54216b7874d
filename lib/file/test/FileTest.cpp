// Path-level file routines: deletion, directories, listing, copies and paths.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "lib/file/file.h"
#include "lib/file/fileInt.h"
#include "lib/file/test/FileTestUtil.h"

namespace {

using KelTest::ReadFile;
using KelTest::WriteFile;

using FileTest = ScratchDirTest;

// Takes over a malloc'd string, frees it and hands back a copy; null turns into "(null)" so that
// comparing it stays defined.
std::string Taken(char* text) {
   std::string copy = text == nullptr ? "(null)" : text;
   free(text);
   return copy;
}

TEST_F(FileTest, UnlinkOfMissingFiles) {
   std::string missing = Path("missing");
   // The two calls differ in how they treat a missing file: success here, -1 with ENOENT from
   // File_Unlink.
   EXPECT_EQ(File_UnlinkIfExists(missing.c_str()), 0);
   EXPECT_EQ(File_Unlink(missing.c_str()), -1);
   EXPECT_EQ(errno, ENOENT);
}

TEST_F(FileTest, UnlinkOfALinkDeletesTargetAndLink) {
   ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
   WriteFile(Path("sub/target"), "t");
   // A file of the same name in the current directory must survive: the link is relative
   // to its own directory.
   ASSERT_EQ(chdir(dir_.c_str()), 0);
   WriteFile(Path("target"), "decoy");
   ASSERT_EQ(symlink("target", Path("sub/link").c_str()), 0);

   EXPECT_EQ(File_Unlink(Path("sub/link").c_str()), 0);
   EXPECT_FALSE(std::filesystem::exists(Path("sub/target")));
   EXPECT_FALSE(std::filesystem::is_symlink(Path("sub/link")));
   EXPECT_EQ(ReadFile(Path("target")), "decoy");

   // A link without a target is no error: the link itself is removed and the call succeeds.
   ASSERT_EQ(symlink("nowhere", Path("dangling").c_str()), 0);
   EXPECT_EQ(File_Unlink(Path("dangling").c_str()), 0);
   EXPECT_FALSE(std::filesystem::is_symlink(Path("dangling")));
   // The working directory belongs to the whole process, so a test that changed it leaves it at
   // "/" for those that follow.
   ASSERT_EQ(chdir("/"), 0);
}

TEST_F(FileTest, TestsAndAttributes) {
   WriteFile(Path("f"), "12345");
   ASSERT_EQ(symlink("f", Path("l").c_str()), 0);
   EXPECT_TRUE(File_Exists(Path("f").c_str()));
   EXPECT_FALSE(File_Exists(Path("none").c_str()));
   EXPECT_FALSE(File_Exists(nullptr));
   EXPECT_EQ(errno, EFAULT);
   EXPECT_TRUE(File_IsDirectory(dir_.c_str()));
   EXPECT_FALSE(File_IsDirectory(Path("f").c_str()));
   EXPECT_TRUE(File_IsSymLink(Path("l").c_str()));
   EXPECT_FALSE(File_IsSymLink(Path("f").c_str()));
   // The size is that of the file, 5 bytes. Measuring the link itself would give 1, the length of
   // its text "f".
   EXPECT_EQ(File_GetSize(Path("l").c_str()), 5);
   EXPECT_EQ(File_GetSize(nullptr), -1);
   EXPECT_EQ(File_GetModTime(Path("none").c_str()), -1);

   FileData data;
   ASSERT_EQ(FileAttributes(Path("l").c_str(), &data), 0);
   EXPECT_EQ(data.fileType, FILE_TYPE_REGULAR) << "links are followed";
   // FileAttributes returns the error number itself, where File_GetSize and File_GetModTime return
   // -1.
   EXPECT_EQ(FileAttributes(Path("none").c_str(), nullptr), ENOENT);
}

TEST_F(FileTest, HierarchyReportsTheTopmostCreatedDirectory) {
   ASSERT_EQ(mkdir(Path("a").c_str(), 0755), 0);
   char* topmost = nullptr;
   // "a" exists, so "a/b" is the first directory that has to be made and is the one reported. The
   // doubled and the trailing slash add no components of their own.
   EXPECT_TRUE(File_CreateDirectoryHierarchy(Path("a/b//c/").c_str(), &topmost));
   EXPECT_EQ(Taken(topmost), Path("a/b"));
   EXPECT_TRUE(File_IsDirectory(Path("a/b/c").c_str()));

   EXPECT_TRUE(File_CreateDirectoryHierarchy(Path("a/b").c_str(), &topmost));
   // Taken has freed the earlier string, so the call must overwrite the pointer with null even
   // when it creates nothing.
   EXPECT_EQ(topmost, nullptr) << "nothing new";
   EXPECT_TRUE(File_CreateDirectoryHierarchy("", nullptr));

   // A regular file in the place of a parent directory makes the call fail.
   WriteFile(Path("file"), "");
   EXPECT_FALSE(File_CreateDirectoryHierarchy(Path("file/x").c_str(), nullptr));
}

TEST_F(FileTest, DeleteDirectoryTreeDoesNotFollowLinks) {
   ASSERT_TRUE(File_CreateDirectoryHierarchy(Path("tree/x/y").c_str(), nullptr));
   WriteFile(Path("tree/x/y/f"), "");
   WriteFile(Path("tree/g"), "");
   ASSERT_EQ(mkdir(Path("outside").c_str(), 0755), 0);
   WriteFile(Path("outside/keep"), "k");
   // Following this link would delete "outside/keep". The link has to go as an entry of the tree,
   // its target has to stay.
   ASSERT_EQ(symlink(Path("outside").c_str(), Path("tree/x/link").c_str()), 0);

   EXPECT_TRUE(File_DeleteDirectoryTree(Path("tree").c_str()));
   EXPECT_FALSE(std::filesystem::exists(Path("tree")));
   EXPECT_EQ(ReadFile(Path("outside/keep")), "k");
   EXPECT_TRUE(File_DeleteDirectoryTree(Path("tree").c_str())) << "nothing to delete";
}

TEST_F(FileTest, ListDirectoryNamesEachEntryOnce) {
   // The byte 0xFF is not valid UTF-8. It comes back as three U+FFFD replacement characters, so
   // the listed name no longer opens the file.
   for (const char* name : {"a", "b", "\xFF"}) {
      WriteFile(Path(name), "");
   }
   ASSERT_EQ(mkdir(Path("d").c_str(), 0755), 0);

   char** names = nullptr;
   // The count leaves out "." and "..". The caller owns each name as well as the array that holds
   // them.
   ASSERT_EQ(File_ListDirectory(dir_.c_str(), &names), 4);
   std::set<std::string> listed;
   for (int i = 0; i < 4; i++) {
      listed.insert(names[i]);
      free(names[i]);
   }
   free(names);
   EXPECT_EQ(listed,
             (std::set<std::string>{"a", "b", "d", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}));
   // With a null list the call just counts the entries.
   EXPECT_EQ(File_ListDirectory(dir_.c_str(), nullptr), 4);
   EXPECT_EQ(File_ListDirectory(Path("none").c_str(), nullptr), -1);
   EXPECT_EQ(errno, ENOENT);
}

TEST_F(FileTest, CopyMoveAndReplace) {
   std::string contents;
   // The pattern repeats every 26 bytes, so a lost or doubled block is likely to show: 8192 is 315
   // * 26 + 2, and dropping that many bytes would shift the letters behind them by two.
   for (int i = 0; i < 20000; i++) {
      contents += static_cast<char>('a' + i % 26);
   }
   WriteFile(Path("src"), contents);
   EXPECT_TRUE(File_Copy(Path("src").c_str(), Path("copy").c_str(), false));
   EXPECT_EQ(ReadFile(Path("copy")), contents);

   WriteFile(Path("copy"), "old");
   EXPECT_FALSE(File_Copy(Path("src").c_str(), Path("copy").c_str(), false));
   EXPECT_EQ(ReadFile(Path("copy")), "old") << "an existing file is kept";
   EXPECT_TRUE(File_Copy(Path("src").c_str(), Path("copy").c_str(), true));
   EXPECT_EQ(ReadFile(Path("copy")), contents);
   EXPECT_FALSE(File_Copy(Path("none").c_str(), Path("other").c_str(), true));
   // A copy whose source is missing must not leave an empty destination behind.
   EXPECT_FALSE(std::filesystem::exists(Path("other")));

   // Both names lie in one directory and so on one file system, where a plain rename is enough;
   // the flag reports that.
   bool asRename = false;
   EXPECT_TRUE(File_Move(Path("copy").c_str(), Path("moved").c_str(), &asRename));
   EXPECT_TRUE(asRename);
   EXPECT_EQ(errno, 0);
   EXPECT_FALSE(std::filesystem::exists(Path("copy")));

   // The two files get different modes, so the check below can tell whose was kept: the new
   // contents arrive with the old file's 0640, not the replacement's 0600.
   ASSERT_EQ(chmod(Path("src").c_str(), 0640), 0);
   WriteFile(Path("new"), "replacement");
   ASSERT_EQ(chmod(Path("new").c_str(), 0600), 0);
   EXPECT_TRUE(File_Replace(Path("src").c_str(), Path("new").c_str()));
   EXPECT_EQ(ReadFile(Path("src")), "replacement");
   struct stat st;
   ASSERT_EQ(stat(Path("src").c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 07777, 0640u);
   // The first replacement moved "new" away, so a second one finds no source.
   EXPECT_FALSE(File_Replace(Path("src").c_str(), Path("new").c_str()));
   EXPECT_EQ(errno, ENOENT);
   EXPECT_FALSE(File_Replace(nullptr, "x"));
   EXPECT_EQ(errno, EFAULT);
}

TEST(FilePath, SplitsAtTheLastSlash) {
   // The two splitters differ in the directory part. File_SplitName keeps the slashes, so joining
   // its parts gives the path back; File_GetPathName drops them, turning "a//" into "a" and the
   // root "/" into an empty string.
   const struct {
      const char* path;
      const char* directory; // File_SplitName
      const char* pathName;  // File_GetPathName
      const char* base;
   } kCases[] = {
       {"/a/b", "/a/", "/a", "b"}, {"/b", "/", "", "b"},        {"b", "", "", "b"},
       {"a//b", "a//", "a", "b"},  {"a/b/", "a/b/", "a/b", ""},
   };
   for (const auto& c : kCases) {
      SCOPED_TRACE(c.path);
      char* volume = nullptr;
      char* directory = nullptr;
      char* base = nullptr;
      File_SplitName(c.path, &volume, &directory, &base);
      EXPECT_EQ(Taken(volume), "");
      EXPECT_EQ(Taken(directory), c.directory);
      EXPECT_EQ(Taken(base), c.base);
      // Taken has already freed both strings, so the same pointers can receive the new ones.
      File_GetPathName(c.path, &directory, &base);
      EXPECT_EQ(Taken(directory), c.pathName);
      EXPECT_EQ(Taken(base), c.base);
   }
}

TEST_F(FileTest, FullPathResolvesWhatExists) {
   ASSERT_EQ(mkdir(Path("real").c_str(), 0755), 0);
   ASSERT_EQ(symlink(Path("real").c_str(), Path("alias").c_str()), 0);
   // The scratch path may itself contain links, so the expected prefix is the resolved one.
   char* real = realpath(Path("real").c_str(), nullptr);
   std::string resolved = Taken(real);

   // The directory is entered through the link, yet the results below must name the real
   // directory.
   ASSERT_EQ(chdir(Path("alias").c_str()), 0);
   EXPECT_EQ(Taken(File_FullPath("not-yet")), resolved + "/not-yet");
   EXPECT_EQ(Taken(File_FullPath(nullptr)), resolved);
   EXPECT_EQ(Taken(File_Cwd(nullptr)), resolved);
   // ".." is taken after following the link: "alias" leads to "real", its parent is the scratch
   // directory, and "alias" from there leads to "real" again.
   EXPECT_EQ(Taken(File_FullPath((Path("alias") + "/../alias/x").c_str())), resolved + "/x");
   // Nothing of this path exists to be resolved, so only the repeated slashes are reduced.
   EXPECT_EQ(Taken(File_FullPath("/no//such///dir/x")), "/no/such/dir/x");
   EXPECT_EQ(Taken(File_FullPath("/kel-missing")), "/kel-missing");
   ASSERT_EQ(chdir("/"), 0);
}

TEST_F(FileTest, SpaceMatchesStatvfs) {
   struct statvfs vfs;
   ASSERT_EQ(statvfs(dir_.c_str(), &vfs), 0);
   uint64_t capacity = File_GetCapacity(dir_.c_str());
   EXPECT_EQ(capacity, static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize);
   uint64_t free = File_GetFreeSpace(dir_.c_str(), false);
   uint64_t want = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
   // Other programs may write between the two measurements, so free space may differ by up to 64
   // MiB. The capacity above is compared exactly.
   EXPECT_NEAR(static_cast<double>(free), static_cast<double>(want), 64.0 * 1024 * 1024);

   std::string missing = Path("no/such/file");
   EXPECT_EQ(File_GetCapacity(missing.c_str()), capacity) << "ascends to an existing parent";
   EXPECT_NE(File_GetFreeSpace(missing.c_str(), false), ~0ull);
   // With the last argument true the missing path is not replaced by an existing parent, and the
   // call gives its failure value, all bits set.
   EXPECT_EQ(File_GetFreeSpace(missing.c_str(), true), ~0ull);
}

} // namespace
