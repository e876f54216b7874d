// The local engine end to end over the real scheduler: a failed host's VMs placed on the live
// hosts, one update per request, and batches that fail.
#include "qor/csi/kel/placement/test/LocalEngineFixture.h"

#include <gtest/gtest.h>

namespace {

using namespace PlacementTest;

const char* const kThreeHosts = "host host-1 state=2\nhost host-2\nhost host-3\n"
                                "vm vm-a host=host-1 power=off mem=2048\n"
                                "vm vm-b host=host-1 power=off mem=2048\n"
                                "vm vm-c host=host-2 power=on mem=1024\n";

TEST(LocalEnginePlacement, AFailedHostsVmsGoToLiveHosts) {
   LocalEngineFixture f(kThreeHosts);
   const auto placed = f.PlaceOne({{"vm-a", "VmFailover"}, {"vm-b", "VmFailover"}});
   ASSERT_EQ(f.updates.size(), 1u);
   EXPECT_EQ(f.updates[0]->GetRequestStatus(), "RequestCompleted");
   ASSERT_EQ(placed.size(), 2u) << f.log.Text();
   for (const auto& [vm, host] : placed) {
      EXPECT_NE(host, "host-1") << vm;
   }
}

} // namespace
