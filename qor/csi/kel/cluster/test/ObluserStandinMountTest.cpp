// The kernel-library stand-in where the agent looks for the library, "/lib/libobluser.so",
// bind-mounted in a private mount namespace and loaded through the dynamic loader.
#include "qor/csi/kel/cluster/ClusterFileIO.h"
#include "qor/csi/kel/cluster/OrfsUtils.h"

#include "qor/csi/kel/cluster/test/OrfsTestSupport.h"
#include "qor/csi/kel/cluster/test/PrivateMounts.h"
#include "testsupport/ForkedChild.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>

namespace {

using Csi::Cluster::ClusterFileIO;
using Csi::Cluster::OrfsUtils;
using Pelion::Ref;

TEST(ObluserStandinMount, AgentLoadsTheLibraryFromItsPath) {
   const std::string why = KelClusterTest::WhyNoPrivateMounts();
   if (!why.empty()) {
      GTEST_SKIP() << why;
   }
   KelTest::ScratchDirectory scratch;
   KelClusterTest::StandinControl control(scratch / "control");
   const Csi::Cluster::OrfsHostUuid uuid = KelClusterTest::MakeUuid(7, 8, 9, 0x02115e9a0b0c);
   const std::string image = scratch / "head";
   KelClusterTest::WriteVolumeImage(image, {{0xABCDEF04, 12, uuid}});
   const std::string held = scratch.Write("host-1-hb", "");
   control.Write("uuid " + KelClusterTest::UuidText(uuid) +
                 "\ndelay 900\nvolume /orfs/volumes/ds " + image + "\n");
   const std::string mounts = scratch / "mounts";
   ASSERT_EQ(mkdir(mounts.c_str(), 0700), 0);

   const KelTest::ChildResult child = KelTest::RunInChild([&] {
      KelClusterTest::EnterPrivateMountNamespace();
      KelClusterTest::BindFile(KEL_OBLUSER_STANDIN_PATH, Csi::Cluster::kObluserLibraryPath, mounts);
      Ref<ClusterFileIO> fileIO(new ClusterFileIO());
      Csi::Cluster::SetClusterFileIO(fileIO.Get());
      KelClusterTest::FakeAgentInfo agent;
      Ref<OrfsUtils> utils(new OrfsUtils(agent));
      utils->KovdConnected();
      KelTest::Report("loaded", utils->IsLoaded() ? "yes" : "no");
      Csi::Cluster::OrfsHostUuid mine;
      std::string mac;
      if (utils->GetHostUUID(mine) == 0 && utils->GetMacAddrFromUUID(mine, mac) == 0) {
         KelTest::Report("mac", mac);
      }
      Ref<ClusterFileIO::File> file;
      int64_t delay = 0;
      if (fileIO->OpenFile(held, Csi::Cluster::kExclusiveOpenFlag | O_RDWR, 0, file) == 0 &&
          utils->VerifyFileLock(*file, delay) == 0) {
         KelTest::Report("delay", std::to_string(delay));
      }
      OrfsUtils::HeartbeatCounters changes;
      if (utils->ReadOrfsHeartbeats("/orfs/volumes/ds", "", {{"02:11:5e:9a:0b:0c", 3}}, changes) ==
          0) {
         for (const auto& [host, counter] : changes) {
            KelTest::Report("counter", host + " " + std::to_string(counter));
         }
      }
   });
   ASSERT_TRUE(child.ExitedWith(0)) << child.output;
   for (const char* line : {"loaded=yes\n", "mac=02:11:5e:9a:0b:0c\n", "delay=900\n",
                            "counter=02:11:5e:9a:0b:0c 12\n"}) {
      EXPECT_NE(child.output.find(line), std::string::npos) << line << child.output;
   }
   struct stat status;
   EXPECT_NE(stat(Csi::Cluster::kObluserLibraryPath, &status), 0) << "the mounts stayed private";
}

} // namespace
