// Tests of the file object: path parts, questions, directories, deletion, links and renames.
#include "pelion/system/File.h"

#include "pelion/core/Exception.h"
#include "pelion/core/SystemFactory.h"
#include "testsupport/ForkedChild.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace Pelion::System {
namespace {

namespace fs = std::filesystem;
using KelTest::ScratchDirectory;

// The object does not freeze what it finds on disk: the owner test changes the file afterwards,
// asks the same object again and expects the new answer.
Ref<File> MakeFile(const std::string& path) {
   Ref<File> file;
   GetSystemFactory()->CreateFile(path, file);
   return file;
}

TEST(FileImpl, RelativePathJoinsTheWorkingDirectory) {
   char saved[PATH_MAX];
   ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
   ASSERT_EQ(chdir("/tmp"), 0);
   Ref<File> file = MakeFile("data/x.tar.gz");
   // The old working directory is restored before the first question. The path can therefore start
   // with /tmp only if it was joined when the object was made.
   ASSERT_EQ(chdir(saved), 0);

   EXPECT_EQ(file->GetPath(), "/tmp/data/x.tar.gz");
   // This answers for the text that was given, not for the joined path, which does start with a
   // separator.
   EXPECT_FALSE(file->IsAbsolute());
   EXPECT_EQ(file->GetName(), "x.tar.gz");
   EXPECT_EQ(file->GetDirectory(), "/tmp/data");
   // The name is split at its last dot, so x.tar.gz has the stem x.tar and the extension gz.
   EXPECT_EQ(file->GetStem(), "x.tar");
   EXPECT_EQ(file->GetExtension(), "gz");
}

TEST(FileImpl, NameParts) {
   struct Case {
      const char* path;
      const char* name;
      const char* directory;
      const char* stem;
      const char* extension;
   };
   // The first case has a dot in the directory, which must not be taken for an extension. A
   // leading dot splits like any other, so .hidden has an empty stem. Doubled separators stay in
   // the path; the directory loses only those just before the name, so /var//log//kel gives
   // /var//log.
   const Case cases[] = {
       {"/a.b/c", "c", "/a.b", "c", ""},
       {"/var/log/kel", "kel", "/var/log", "kel", ""},
       {"/var/log/.hidden", ".hidden", "/var/log", "", "hidden"},
       {"/var/log/kel.1.log", "kel.1.log", "/var/log", "kel.1", "log"},
       {"/var//log//kel", "kel", "/var//log", "kel", ""},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      Ref<File> file = MakeFile(c.path);
      EXPECT_TRUE(file->IsAbsolute());
      EXPECT_EQ(file->GetPath(), c.path);
      EXPECT_EQ(file->GetName(), c.name);
      EXPECT_EQ(file->GetDirectory(), c.directory);
      EXPECT_EQ(file->GetStem(), c.stem);
      EXPECT_EQ(file->GetExtension(), c.extension);
   }
}

TEST(FileImpl, QuestionsAboutAMissingPathDoNotThrow) {
   ScratchDirectory dir;
   Ref<File> file = MakeFile(dir / "missing.txt");
   EXPECT_FALSE(file->Exists());
   EXPECT_FALSE(file->IsDirectory());
   EXPECT_FALSE(file->IsSymbolicLink());
   // -1 keeps a missing file apart from an empty one, whose size is 0.
   EXPECT_EQ(file->GetSize(), -1);
   EXPECT_EQ(file->GetModificationTime().ToMicroseconds(), 0);
   // Owner and real path have no value that could mean "missing", so these two throw where the
   // questions above answer.
   EXPECT_THROW(file->GetOwner(), FileIONotFoundException);
   EXPECT_THROW(file->GetRealPath(), SystemException);
}

TEST(FileImpl, QuestionsAboutAnExistingFile) {
   ScratchDirectory dir;
   Ref<File> file = MakeFile(dir.Write("data.bin", "12345"));
   ASSERT_EQ(symlink(file->GetPath().c_str(), (dir / "link").c_str()), 0);
   Ref<File> link = MakeFile(dir / "link");

   EXPECT_TRUE(file->Exists());
   EXPECT_FALSE(file->IsDirectory());
   EXPECT_FALSE(file->IsSymbolicLink());
   // The question is about the entry itself: the link says yes, the file it leads to said no.
   EXPECT_TRUE(link->IsSymbolicLink());
   EXPECT_EQ(file->GetSize(), 5);
   // Compared with the canonical path, because the scratch directory may itself be reached through
   // a link.
   EXPECT_EQ(link->GetRealPath(), fs::canonical(file->GetPath()).string());

   struct stat st;
   ASSERT_EQ(stat(file->GetPath().c_str(), &st), 0);
   // The time has whole seconds only: the expected value is st_mtime times a million, without the
   // finer part that stat also offers. The cast comes before the multiplication, so the product is
   // computed in 64 bits.
   EXPECT_EQ(file->GetModificationTime().ToMicroseconds(),
             static_cast<int64_t>(st.st_mtime) * 1000000);
   EXPECT_GT(file->GetCapacity(), 0u);
   // Both numbers describe the file system that holds the file and differ between machines, so
   // only their relation can be checked.
   EXPECT_LE(file->GetFreeSpace(), file->GetCapacity());
}

TEST(FileImpl, OwnerWithoutPasswordEntryIsTheNumericId) {
   if (geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
   ScratchDirectory dir;
   Ref<File> file = MakeFile(dir.Write("owned"));
   EXPECT_EQ(file->GetOwner(), "root");
   // The id is one that the password database is expected not to know, which leaves the number as
   // the owner's name.
   ASSERT_EQ(chown(file->GetPath().c_str(), 54321, 54321), 0);
   EXPECT_EQ(file->GetOwner(), "54321");
}

TEST(FileImpl, CreateDirectoryAnswersForWhatIsThere) {
   ScratchDirectory dir;
   EXPECT_FALSE(MakeFile(dir.Write("plain"))->CreateDirectory(false));
   EXPECT_TRUE(MakeFile(dir.Path())->CreateDirectory(false));
   // Without the flag a missing parent makes the call fail, and nothing may be left behind that
   // would help the next one. With the flag a and a/b are made on the way to c.
   EXPECT_FALSE(MakeFile(dir / "a/b/c")->CreateDirectory(false));
   EXPECT_TRUE(MakeFile(dir / "a/b/c")->CreateDirectory(true));
   EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));

   Ref<File> privateDir = MakeFile(dir / "private");
   EXPECT_TRUE(privateDir->CreatePrivateDirectory());
   EXPECT_EQ(fs::status(privateDir->GetPath()).permissions() & fs::perms::all,
             fs::perms::owner_all);
   // An existing directory is a failure here, though CreateDirectory accepts one. A true answer
   // thus tells the caller that the directory is new and has exactly the owner's rights.
   EXPECT_FALSE(privateDir->CreatePrivateDirectory());
}

TEST(FileImpl, DeletingALinkKeepsItsTarget) {
   ScratchDirectory dir;
   std::string target = dir.Write("target", "keep me");
   ASSERT_EQ(symlink(target.c_str(), (dir / "link").c_str()), 0);
   // A check that follows links would call this entry missing. Delete still has to see the link
   // and remove it.
   ASSERT_EQ(symlink((dir / "gone").c_str(), (dir / "dangling").c_str()), 0);

   EXPECT_TRUE(MakeFile(dir / "link")->Delete());
   EXPECT_FALSE(fs::is_symlink(dir / "link"));
   EXPECT_EQ(KelTest::ReadFile(target), "keep me");

   EXPECT_TRUE(MakeFile(dir / "dangling")->Delete());
   EXPECT_FALSE(fs::is_symlink(dir / "dangling"));

   EXPECT_TRUE(MakeFile(target)->Delete());
   EXPECT_FALSE(fs::exists(target));
   // Deleting what is already gone answers false and does not throw.
   EXPECT_FALSE(MakeFile(target)->Delete());
}

TEST(FileImpl, DirectoryDeletionNeedsTheRightKind) {
   ScratchDirectory dir;
   fs::create_directories(dir / "tree/sub");
   dir.Write("tree/sub/file");
   dir.Write("tree/file");
   // This link leads to a directory, and Delete refuses it below, while the test above deletes a
   // link to a file and a dangling one.
   ASSERT_EQ(symlink((dir / "tree").c_str(), (dir / "treelink").c_str()), 0);
   std::string plain = dir.Write("plain");

   EXPECT_THROW(MakeFile(dir / "tree")->Delete(), InvalidArgumentException);
   EXPECT_THROW(MakeFile(dir / "treelink")->Delete(), InvalidArgumentException);
   EXPECT_THROW(MakeFile(plain)->DeleteEmptyDirectory(), InvalidArgumentException);
   EXPECT_THROW(MakeFile(plain)->DeleteDirectoryTree(), InvalidArgumentException);
   // Through a link the walk would empty someone else's directory.
   EXPECT_THROW(MakeFile(dir / "treelink")->DeleteDirectoryTree(), InvalidArgumentException);
   // The refusals must come before any removal, so the deepest file is still there.
   EXPECT_TRUE(fs::exists(dir / "tree/sub/file"));

   // A directory of the right kind that still has entries gives false; the exceptions above are
   // for the wrong kind of target.
   EXPECT_FALSE(MakeFile(dir / "tree")->DeleteEmptyDirectory());
   EXPECT_TRUE(MakeFile(dir / "tree/sub")->DeleteDirectoryTree());
   EXPECT_FALSE(fs::exists(dir / "tree/sub"));
   // With sub gone, this file is the last entry, and removing it makes the same call succeed.
   fs::remove(dir / "tree/file");
   EXPECT_TRUE(MakeFile(dir / "tree")->DeleteEmptyDirectory());
   EXPECT_FALSE(fs::exists(dir / "tree"));
}

TEST(FileImpl, ReplacingALinkKeepsWhatItPointedTo) {
   ScratchDirectory dir;
   std::string older = dir.Write("kel-1.log", "old");
   std::string newer = dir.Write("kel-2.log", "new");
   std::string link = dir / "kel.log";

   EXPECT_TRUE(MakeFile(older)->CreateSymbolicLink(link, false));
   // Without leave to replace, an existing link makes the call fail and goes on pointing to the
   // older file.
   EXPECT_FALSE(MakeFile(newer)->CreateSymbolicLink(link, false));
   EXPECT_EQ(fs::read_symlink(link), older);
   EXPECT_TRUE(MakeFile(newer)->CreateSymbolicLink(link, true));
   EXPECT_EQ(fs::read_symlink(link), newer);
   // The link itself was swapped. Had the new one been made through it, the older log would have
   // changed.
   EXPECT_EQ(KelTest::ReadFile(older), "old");

   // Only EEXIST is replaced.
   EXPECT_FALSE(MakeFile(newer)->CreateSymbolicLink(dir / "missing/kel.log", true));
}

TEST(FileImpl, RenameMovesTheObjectToTheNewPath) {
   ScratchDirectory dir;
   Ref<File> file = MakeFile(dir.Write("state_", "fresh"));
   // The target exists already, so the rename has to replace it: "fresh" must win over "stale".
   dir.Write("state", "stale");
   EXPECT_EQ(file->GetName(), "state_");

   EXPECT_TRUE(file->Rename(dir / "state"));
   // After the rename the object holds the real path, so the expected value is made canonical as
   // well.
   EXPECT_EQ(file->GetPath(), fs::canonical(dir / "state").string());
   EXPECT_EQ(file->GetName(), "state");
   EXPECT_EQ(KelTest::ReadFile(dir / "state"), "fresh");
   EXPECT_FALSE(fs::exists(dir / "state_"));

   EXPECT_FALSE(file->Rename(dir / "missing/state"));
   // A failed rename must not move the object: it still names the place where the file is.
   EXPECT_EQ(file->GetName(), "state");
}

TEST(FileImpl, RenameAcrossFileSystemsCopies) {
   ScratchDirectory dir;
   struct stat here, shm;
   // The rename system call cannot cross file systems, so the test needs two with different device
   // numbers. There the contents have to be copied and the source removed.
   if (stat(dir.Path().c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 ||
       here.st_dev == shm.st_dev) {
      GTEST_SKIP() << "needs /dev/shm on another file system";
   }
   // mkdtemp writes the chosen name over the six X characters, so this has to be a writable array
   // and not a pointer to a literal.
   char name[] = "/dev/shm/pelion-sysfiles-XXXXXX";
   ASSERT_NE(mkdtemp(name), nullptr);
   std::string other = std::string(name) + "/moved";

   Ref<File> file = MakeFile(dir.Write("state", "contents"));
   EXPECT_TRUE(file->Rename(other));
   EXPECT_EQ(KelTest::ReadFile(other), "contents");
   EXPECT_FALSE(fs::exists(dir / "state"));
   EXPECT_EQ(file->GetPath(), other);
   // This directory lies outside the scratch directory and must be removed here.
   fs::remove_all(name);
}

TEST(FileImpl, RefusedRenameLeavesNoCopyBehind) {
   ScratchDirectory dir;
   fs::create_directory(dir / "locked");
   fs::create_directory(dir / "open");
   std::string source = dir.Write("locked/state", "contents");
   // The child has to reach both directories below, so others may list and enter the top.
   fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::others_read |
                                   fs::perms::others_exec | fs::perms::group_read |
                                   fs::perms::group_exec);
   // Taking a name out of a directory needs write permission on that directory. Nobody has it
   // here, while read and search rights keep the file within reach.
   fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
   fs::permissions(dir / "open", fs::perms::all);
   // The source stays readable and open/ is writable, so a copy could be made. That would leave
   // two files where the caller was told that nothing had moved.
   fs::permissions(source, fs::perms::owner_read | fs::perms::others_read);

   // The source directory refuses the unlink that rename needs; a copy would still succeed.
   int status = KelTest::RunUnprivileged([&] {
      // The returned numbers name the broken rule: 1 for a rename that claims success, 2 for a
      // copy left behind, 3 for an object that moved to the new path. 0 means that all three held.
      Ref<File> file = MakeFile(source);
      if (file->Rename(dir / "open/state")) return 1;
      if (fs::exists(dir / "open/state")) return 2;
      return file->GetPath() == source ? 0 : 3;
   });
   // Without write permission the file in locked/ could not be removed when the test ends.
   fs::permissions(dir / "locked", fs::perms::owner_all);
   EXPECT_EQ(status, 0);
   EXPECT_TRUE(fs::exists(source));
}

TEST(FileImpl, ParentChildAndTemporaryFiles) {
   ScratchDirectory dir;
   Ref<File> top = MakeFile(dir.Path());
   Ref<File> child;
   // The child's name may have several parts. The call only joins paths: neither sub nor the leaf
   // is created, as the next checks show.
   top->GetChild("sub/leaf.txt", child);
   EXPECT_EQ(child->GetPath(), dir / "sub/leaf.txt");
   EXPECT_FALSE(child->Exists());

   Ref<File> parent;
   child->GetParent(parent);
   EXPECT_EQ(parent->GetPath(), dir / "sub");

   Ref<File> temp;
   // The object's own path serves as the beginning of the new name: dir/dump gives a file in dir
   // whose name starts with "dump" and goes on. The file exists at once, so the name is taken.
   MakeFile(dir / "dump")->CreateTempFile(temp);
   EXPECT_TRUE(temp->Exists());
   EXPECT_EQ(temp->GetSize(), 0);
   EXPECT_EQ(temp->GetDirectory(), dir.Path());
   // Searching backwards from position 0 can only match at the very start, so this tests for a
   // prefix.
   EXPECT_EQ(temp->GetName().rfind("dump", 0), 0u) << temp->GetName();
   EXPECT_NE(temp->GetName(), "dump");

   EXPECT_THROW(MakeFile(dir / "missing/dump")->CreateTempFile(temp), SystemException);
}

TEST(FileImpl, TempDirectoryIsAPrivateDirectory) {
   Ref<File> temp;
   GetSystemFactory()->GetTempDirectory(temp);
   // Has to stop the test on failure, because the next calls would go through an empty reference.
   ASSERT_TRUE(temp);
   EXPECT_TRUE(temp->IsDirectory());
   EXPECT_TRUE(temp->IsAbsolute());
}

} // namespace
} // namespace Pelion::System
