// The scheduler's options for a batch: the dump directory, the agent-VM count and the cluster's
// placement options, with the FT limits always lifted.
#include "qor/csi/kel/placement/test/LocalEngineFixture.h"

#include "qor/lodar/algo/drmOptions.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace PlacementTest;

TEST(LocalEngineOptions, ADumpDirectoryThatIsAFileDisablesDumps) {
   KelTest::ScratchDirectory files;
   const std::string file = files.Write("not-a-directory");
   LocalEngineFixture f("agents -2\n", "");
   // This config is made after the fixture's own and is the one the engine reads here: the path
   // expected in the log is its file.
   QorTest::StringConfig config("<kel><drmDumpDirectory>" + file +
                                "</drmDumpDirectory>"
                                "<DrmdumpMapVm>true</DrmdumpMapVm></kel>");
   QorRuvo::ClusterAdvancedSettings advanced;
   // The cluster asks for 8 FT VMs per host, yet -1 is expected below, since the FT limit is
   // lifted whatever the cluster says. The unknown name is only logged and does not stop the other
   // options from being set.
   advanced.placementOptions = {{"MaxFtVmsPerHost", "8"}, {"NoSuchOption", "1"}};
   f.state->settings->advancedSettings = advanced;
   Ref<Lodar::DrmOptions> options = f.engine->GetLodarOptions();
   EXPECT_EQ(options->GetIntOption(Lodar::kOptDumpSpace), 0);
   EXPECT_EQ(options->GetIntOption(Lodar::kOptNumAgentVmsRequired), 0);
   EXPECT_EQ(options->GetIntOption(Lodar::kOptMaxFtVmsPerHost), -1);
   EXPECT_TRUE(options->GetBoolOption(Lodar::kOptDrmdumpMapVm));
   EXPECT_TRUE(
       f.log.Contains("failed to set drm dump directory to " + file + ". Disabling drm dumps"));
   EXPECT_TRUE(
       f.log.Contains("Invalid required number of AgentVm -2, use default value 0 instead"));
   EXPECT_TRUE(f.log.Contains("Setting LODAR option NoSuchOption = 1 - failed"));
}

// The fixture's config names drmDump inside the scratch directory, but nothing in the fixture
// creates it, so finding it afterwards shows that GetLodarOptions did. The dump space is then 5,
// not the 0 that marks disabled dumps.
TEST(LocalEngineOptions, AMissingDumpDirectoryIsMade) {
   LocalEngineFixture f("agents 3\n");
   Ref<Lodar::DrmOptions> options = f.engine->GetLodarOptions();
   EXPECT_EQ(options->GetIntOption(Lodar::kOptDumpSpace), 5);
   EXPECT_EQ(options->GetIntOption(Lodar::kOptNumAgentVmsRequired), 3);
   EXPECT_FALSE(options->GetBoolOption(Lodar::kOptDrmdumpMapVm));
   EXPECT_EQ(options->GetDumpDirectory(), f.scratch / "drmDump");
   struct stat info {};
   EXPECT_EQ(stat((f.scratch / "drmDump").c_str(), &info), 0);
   EXPECT_TRUE(S_ISDIR(info.st_mode));
}

} // namespace
