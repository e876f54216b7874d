// Tests of directory listing and of the regular-expression file search.
#include "pelion/system/File.h"

#include "pelion/core/Exception.h"
#include "pelion/core/SystemFactory.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/ForkedChild.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/regex.hpp>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace Pelion::System {
namespace {

namespace fs = std::filesystem;
using KelTest::ScratchDirectory;

// Making the object does not need the path to exist: the refusal test below builds one for a
// missing entry and gets the exception only from Find.
Ref<File> MakeFile(const std::string& path) {
   Ref<File> file;
   GetSystemFactory()->CreateFile(path, file);
   return file;
}

// top/ LOG.txt log.1 other xabcx sub/ (log.2 deeper/ (log.3)) linkdir -> sub
class FileSearchTest : public testing::Test {
protected:
   // The names are picked to tell the rules apart: LOG.txt and log.1 differ in case, xabcx hides
   // "abc" inside a longer name, and the three numbered logs sit one at each depth.
   void SetUp() override {
      fs::create_directories(dir / "sub/deeper");
      for (const char* name :
           {"LOG.txt", "log.1", "other", "xabcx", "sub/log.2", "sub/deeper/log.3"}) {
         dir.Write(name);
      }
      // The link leads to a directory that holds matching files. A search that went through it
      // would report log.2 and log.3 a second time under linkdir, which the recursive tests would
      // notice.
      fs::create_directory_symlink(dir / "sub", dir / "linkdir");
   }

   // Paths relative to the top, in result order.
   std::vector<std::string> Find(const std::vector<std::string>& patterns, int32_t flags,
                                 uint64_t maxResults = 100) {
      std::vector<Ref<File>> found;
      MakeFile(dir.Path())->Find(patterns, flags, maxResults, found);
      std::vector<std::string> names;
      for (const Ref<File>& file : found) {
         // The extra 1 drops the separator after the top directory: with a top of /t/x, the path
         // /t/x/sub/log.2 becomes sub/log.2.
         names.push_back(file->GetPath().substr(dir.Path().size() + 1));
      }
      return names;
   }
   // Directory order depends on the file system, so results are compared after a bytewise sort.
   // Capitals come first (LOG.txt before log.1), and sub/deeper/log.3 comes before sub/log.2
   // because 'd' is less than 'l'.
   std::vector<std::string> FindSorted(const std::vector<std::string>& patterns, int32_t flags) {
      std::vector<std::string> names = Find(patterns, flags);
      std::sort(names.begin(), names.end());
      return names;
   }

   ScratchDirectory dir;
};

using Names = std::vector<std::string>;

TEST_F(FileSearchTest, WholeNamesMatch) {
   EXPECT_EQ(FindSorted({"log.*"}, 0), (Names{"LOG.txt", "log.1"}));
   EXPECT_EQ(FindSorted({"log.*"}, File::kFindCaseSensitive), (Names{"log.1"}));
   // "abc" occurs inside xabcx, but a pattern has to cover the whole name, so nothing is found.
   EXPECT_EQ(FindSorted({"abc"}, 0), Names{});
   // Several patterns are alternatives. "x" alone matches no entry, "oth.r" gives other, and
   // "x.*x" spans all of xabcx.
   EXPECT_EQ(FindSorted({"x", "oth.r", "x.*x"}, 0), (Names{"other", "xabcx"}));
   EXPECT_EQ(FindSorted({"sub"}, 0), (Names{"sub"}));
}

TEST_F(FileSearchTest, RecursionNeverFollowsLinks) {
   EXPECT_EQ(FindSorted({"log\\.\\d"}, File::kFindRecursive),
             (Names{"log.1", "sub/deeper/log.3", "sub/log.2"}));
   // The link is still an entry of its directory and is reported by its own name; just the walk
   // stops there.
   EXPECT_EQ(FindSorted({"link.*"}, File::kFindRecursive), (Names{"linkdir"}));
}

// A tree so deep that an entry's full path passes PATH_MAX: that entry cannot be examined, the
// search says so and goes on with the rest.
TEST_F(FileSearchTest, AnEntryThatCannotBeExaminedIsToldAndPassedOver) {
   const std::string name(200, 'd');
   // The levels are made relative to an open descriptor. By full path the kernel would refuse the
   // deepest ones with ENAMETOOLONG, and the tree could not be built.
   int at = open(dir.Path().c_str(), O_DIRECTORY | O_RDONLY);
   ASSERT_GE(at, 0);
   size_t length = dir.Path().size();
   // Each level adds a separator and a name. With a top of 20 characters, "deep" makes 25 and
   // every further level adds 201; where PATH_MAX is 4096, 21 such levels give 4246 and end the
   // loop. The short first name keeps the tree easy to name in the log check and the removal.
   for (int level = 0; length <= PATH_MAX; ++level) {
      const std::string here = level == 0 ? "deep" : name;
      ASSERT_EQ(mkdirat(at, here.c_str(), 0755), 0);
      const int inner = openat(at, here.c_str(), O_DIRECTORY | O_RDONLY);
      // The outer descriptor is closed before the result is checked, so one descriptor at most
      // stays open between levels and none is left when the check fails.
      close(at);
      ASSERT_GE(inner, 0);
      at = inner;
      length += 1 + here.size();
   }
   close(at);
   // The capture has to be in place before the search, which writes the message.
   KelTest::DefaultLogCapture log;
   EXPECT_EQ(FindSorted({"log\\.\\d"}, File::kFindRecursive),
             (Names{"log.1", "sub/deeper/log.3", "sub/log.2"}));
   // The path in the message is thousands of characters long, so its beginning and the error text
   // after it are checked separately.
   EXPECT_TRUE(log.Contains("Ignoring bad search path '" + dir.Path() + "/deep/")) << log.Text();
   EXPECT_TRUE(log.Contains("' : File name too long (" + std::to_string(ENAMETOOLONG) + ")"))
       << log.Text();
   // The scratch directory's removal works by full paths.
   ASSERT_EQ(std::system(("rm -rf " + dir.Path() + "/deep").c_str()), 0);
}

TEST_F(FileSearchTest, DirectoriesOnly) {
   // Alone the flag searches the top directory only; a link to a directory counts as one.
   EXPECT_EQ(FindSorted({".*"}, File::kFindDirectoriesOnly), (Names{"linkdir", "sub"}));
   // With recursion sub/deeper joins the result, but linkdir/deeper does not: the link is listed
   // and not entered.
   EXPECT_EQ(FindSorted({".*"}, File::kFindDirectoriesOnly | File::kFindRecursive),
             (Names{"linkdir", "sub", "sub/deeper"}));
}

TEST_F(FileSearchTest, MaximumStopsTheWalk) {
   // Which entry comes first is up to the file system, so the count is checked and not the name.
   EXPECT_EQ(Find({".*"}, 0, 1).size(), 1u);
   EXPECT_EQ(Find({"log\\.\\d"}, File::kFindRecursive, 2).size(), 2u);
   // A maximum of zero is a valid request with an empty answer, not an error.
   EXPECT_EQ(Find({".*"}, File::kFindRecursive, 0).size(), 0u);
}

TEST_F(FileSearchTest, SortedPutsDirectoriesFirst) {
   Names found = Find({"log.1", "sub", "other"}, File::kFindSorted);
   ASSERT_EQ(found.size(), 3u);
   EXPECT_EQ(found[0], "sub");
   // The sort moves directories to the front and leaves the files in the order that an unsorted
   // search gives them.
   EXPECT_EQ(Names(found.begin() + 1, found.end()), Find({"log.1", "other"}, 0));
}

TEST_F(FileSearchTest, ResultsAreAppended) {
   std::vector<Ref<File>> found{MakeFile("/already/there")};
   // Sorting must touch the new results only. Sorted as a whole, the vector would have the
   // directory sub ahead of the entry that was there before.
   MakeFile(dir.Path())->Find({"other", "sub"}, File::kFindSorted, 100, found);
   ASSERT_EQ(found.size(), 3u);
   EXPECT_EQ(found[0]->GetPath(), "/already/there");
   EXPECT_EQ(found[1]->GetName(), "sub");
}

TEST_F(FileSearchTest, RefusesBadTargetsAndPatterns) {
   std::vector<Ref<File>> found;
   EXPECT_THROW(MakeFile(dir / "other")->Find({".*"}, 0, 10, found), InvalidArgumentException);
   EXPECT_THROW(MakeFile(dir / "missing")->Find({".*"}, 0, 10, found), InvalidArgumentException);
   EXPECT_THROW(MakeFile(dir.Path())->Find({}, 0, 10, found), InvalidArgumentException);
   // One empty pattern spoils the whole list, even after a good one.
   EXPECT_THROW(MakeFile(dir.Path())->Find({"log.*", ""}, 0, 10, found), InvalidArgumentException);
   // A malformed expression comes through as Boost's own exception, so a caller that catches just
   // InvalidArgumentException misses it.
   EXPECT_THROW(MakeFile(dir.Path())->Find({"log("}, 0, 10, found), boost::regex_error);
   EXPECT_TRUE(found.empty());
}

TEST_F(FileSearchTest, ListingFailureCountsOnlyWhenNothingWasFound) {
   fs::create_directory(dir / "sub/locked");
   // This name matches "log.*" and would be a fifth result if the locked directory could be read.
   dir.Write("sub/locked/log.9");
   // The search runs without privileges, so others need read and search rights on the top
   // directory; otherwise the failure would come from there and not from sub/locked.
   fs::permissions(dir.Path(),
                   fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
   fs::permissions(dir / "sub/locked", fs::perms::none);

   // Root ignores permission bits, so the checks run in an unprivileged child. Each one returns
   // its own number, and the status tells which failed; 0 means that they all held.
   int status = KelTest::RunUnprivileged([&] {
      Ref<File> top = MakeFile(dir.Path());
      std::vector<Ref<File>> found;
      top->Find({"log.*"}, File::kFindRecursive, 100, found);
      if (found.size() != 4) return 1; // everything but the locked log.9
      try {
         found.clear();
         // Nothing is called zzz, so the listing failure is no longer outweighed by a result and
         // is thrown.
         top->Find({"zzz"}, File::kFindRecursive, 100, found);
         return 2;
      } catch (const SystemException& e) {
         if (e.GetErrorNumber() != EACCES) return 3;
      }
      std::deque<Ref<File>> listed;
      std::unique_ptr<Exception> failure;
      // ListDirectory hands its failure back through the last argument, where Find throws.
      MakeFile(dir / "sub/locked")->ListDirectory(10, listed, failure);
      auto* systemFailure = dynamic_cast<SystemException*>(failure.get());
      if (!listed.empty() || systemFailure == nullptr) return 4;
      return systemFailure->GetErrorNumber() == EACCES ? 0 : 5;
   });
   // The rights come back before the status is checked, so the directory can be emptied again
   // whatever the result.
   fs::permissions(dir / "sub/locked", fs::perms::owner_all);
   EXPECT_EQ(status, 0);
}

TEST_F(FileSearchTest, ListDirectoryGivesChildrenUpToTheMaximum) {
   std::deque<Ref<File>> listed;
   std::unique_ptr<Exception> failure;
   MakeFile(dir / "sub")->ListDirectory(100, listed, failure);
   EXPECT_FALSE(failure);
   std::vector<std::string> names;
   for (const Ref<File>& file : listed)
      names.push_back(file->GetPath());
   std::sort(names.begin(), names.end());
   // Children only: sub/deeper is listed, the log.3 inside it is not.
   EXPECT_EQ(names, (Names{dir / "sub/deeper", dir / "sub/log.2"}));

   listed.clear();
   MakeFile(dir.Path())->ListDirectory(1, listed, failure);
   EXPECT_EQ(listed.size(), 1u);
   EXPECT_FALSE(failure);

   // A trailing separator is not doubled.
   listed.clear();
   MakeFile(dir.Path() + "/sub/deeper/")->ListDirectory(100, listed, failure);
   ASSERT_EQ(listed.size(), 1u);
   EXPECT_EQ(listed[0]->GetPath(), dir / "sub/deeper/log.3");

   listed.clear();
   // A plain file, a missing path and a maximum of zero all give an empty list without a failure,
   // unlike the unreadable directory above. The three calls share one list, so a single check
   // covers them.
   MakeFile(dir / "other")->ListDirectory(100, listed, failure);
   MakeFile(dir / "missing")->ListDirectory(100, listed, failure);
   MakeFile(dir.Path())->ListDirectory(0, listed, failure);
   EXPECT_TRUE(listed.empty());
   EXPECT_FALSE(failure);
}

} // namespace
} // namespace Pelion::System
