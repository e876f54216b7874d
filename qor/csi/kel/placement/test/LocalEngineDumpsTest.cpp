// The scheduler's dumps beside a placement: a dump folder the trim cannot tidy keeps the result.
#include "qor/csi/kel/placement/test/LocalEngineFixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using namespace PlacementTest;

// `path`'s modification time, without following a link, `seconds` after the epoch.
void SetModified(const std::string& path, time_t seconds) {
   const timeval times[2] = {{seconds, 0}, {seconds, 0}};
   ASSERT_EQ(lutimes(path.c_str(), times), 0) << path;
}

bool Exists(const std::string& path) {
   struct stat info {};
   return lstat(path.c_str(), &info) == 0;
}

// The oldest entries named like dumps are a directory and a link to it, which the trim cannot
// delete, then a dump that puts the folder past its space (5 MiB): the trim logs the two,
// still deletes the dump, and the placement of the pass stands.
TEST(LocalEngineDumps, EntriesTheTrimCannotDeleteLeaveThePlacementStanding) {
   LocalEngineFixture f("host host-1 state=2\nhost host-2\nhost host-3\n"
                        "vm vm-a host=host-1 power=off mem=2048\n"
                        "vm vm-b host=host-1 power=off mem=2048\n",
                        "<DrmdumpMapVm>true</DrmdumpMapVm>");
   const std::string dumps = f.scratch / "drmDump";
   const std::string directory = dumps + "/0000000000-mapVm.dump";
   const std::string link = dumps + "/0000000001-mapVm.dump";
   const std::string big = dumps + "/0000000002-mapVm.dump";
   mkdir(dumps.c_str(), 0755);
   ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);
   ASSERT_EQ(symlink(directory.c_str(), link.c_str()), 0);
   const int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0644);
   ASSERT_GE(fd, 0);
   ASSERT_EQ(ftruncate(fd, 6 * 1048576), 0);
   close(fd);
   SetModified(directory, 1000);
   SetModified(link, 2000);
   SetModified(big, 3000);

   const auto placed = f.PlaceOne({{"vm-a", "VmFailover"}, {"vm-b", "VmFailover"}});
   ASSERT_EQ(f.updates.size(), 1u);
   EXPECT_EQ(placed.size(), 2u) << f.log.Text();
   EXPECT_TRUE(NotPlaced(*f.updates[0]).empty()) << f.log.Text();
   EXPECT_TRUE(f.log.Contains("Failed to delete dump " + directory)) << f.log.Text();
   EXPECT_TRUE(f.log.Contains("Failed to delete dump " + link)) << f.log.Text();
   EXPECT_FALSE(Exists(big));
   EXPECT_TRUE(Exists(directory));
   EXPECT_TRUE(Exists(link));
}

} // namespace
