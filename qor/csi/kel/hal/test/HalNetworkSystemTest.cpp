// The host's default gateways against the stand-in: read from its network system's routes by
// the calls the cluster is given at the inventory's start, then chosen as the cluster's
// isolation addresses when the configuration names none.
#include "ostra/nalva/fault/HostCommunication.h"
#include "ostra/nalva/fault/HostNotReachable.h"
#include "ostra/nalva/fault/NotSupported.h"
#include "qor/common/QorRuvoOptions.h"
#include "qor/csi/kel/cluster/ClusterManagerImpl.h"
#include "qor/csi/kel/cluster/HostAgentCalls.h"
#include "qor/csi/kel/hal/HalHost.h"
#include "qor/csi/kel/hal/HalHostAgentCalls.h"
#include "qor/csi/kel/hal/HalInstance.h"
#include "qor/csi/kel/hal/HalObjects.h"
#include "qor/csi/kel/hal/test/HalTestSupport.h"

#include <set>

namespace HalTest {
namespace {

const char* const kRoutes = R"(, "host": {"network": {"ipRouteConfig": {
    "defaultGateway": "192.0.2.1", "gatewayDevice": "vmk0",
    "ipV6DefaultGateway": "2001:db8::1", "ipV6GatewayDevice": "vmk0"}}})";

class HalNetworkSystemTest : public HalTestBase {
protected:
   void SetUp() override {
      HalTestBase::SetUp();
      CreateHalObjects();
      ASSERT_TRUE(Csi::RegisterHalHostAgentCalls());
      calls = Csi::Cluster::GetHostAgentCalls();
      ASSERT_NE(calls, nullptr);
   }
   void TearDown() override {
      UnregisterHalObjects();
      Csi::Cluster::SetHostAgentCalls(nullptr);
      HalTestBase::TearDown();
   }
   void Connected(const std::string& json) {
      StartStandin(json);
      ASSERT_TRUE(HalCnx::ConnectAndLogin()) << log->Text();
   }
   std::pair<std::string, std::string> Gateways() {
      std::pair<std::string, std::string> out{"unread", "unread"};
      calls->GetDefaultGateways(out.first, out.second);
      return out;
   }
   // The isolation addresses a cluster manager chooses with these settings.
   std::set<std::string> IsolationAddresses(const QorRuvo::ClusterAdvancedSettings& settings) {
      Ref<Csi::Cluster::ClusterManagerImpl> manager(new Csi::Cluster::ClusterManagerImpl());
      manager->SetIsolationAddresses(settings);
      std::set<std::string> out;
      manager->GetIsolationAddresses(out);
      return out;
   }

   Csi::Cluster::HostAgentCalls* calls = nullptr;
};

TEST_F(HalNetworkSystemTest, TheGatewaysComeFromTheNetworkSystemsRoutes) {
   Connected(HostJson(kRoutes));
   EXPECT_EQ(Gateways(), std::make_pair(std::string("192.0.2.1"), std::string("2001:db8::1")));

   // Routes without a gateway give none, and each family stands alone.
   Connected(HostJson(R"(, "host": {"network": {"ipRouteConfig": {"gatewayDevice": "vmk0"}}})"));
   EXPECT_EQ(Gateways(), std::make_pair(std::string(), std::string()));
   Connected(HostJson(
       R"(, "host": {"network": {"ipRouteConfig": {"ipV6DefaultGateway": "2001:db8::9"}}})"));
   EXPECT_EQ(Gateways(), std::make_pair(std::string(), std::string("2001:db8::9")));
}

TEST_F(HalNetworkSystemTest, WithoutANetworkSystemConnectionOrHostProxyTheReadFails) {
   // A host agent whose configuration names no network system.
   Connected(HostJson(std::string(kRoutes) + R"(, "offer": {"networkSystem": false})"));
   EXPECT_THROW(Gateways(), Ostra::Fault::HostCommunication::Exception);

   // The connection gone: no record or no adapter to make the stub on.
   Connected(HostJson(kRoutes));
   HalCnx::Disconnected();
   EXPECT_THROW(Gateways(), Pelion::Exception);

   // The host proxy not made yet.
   Connected(HostJson(kRoutes));
   Ref<HalHost> made = HalInstance<HalHost>::Replace(nullptr);
   EXPECT_THROW(Gateways(), Ostra::Fault::NotSupported::Exception);
   HalInstance<HalHost>::Replace(made);
   EXPECT_EQ(Gateways().first, "192.0.2.1");
}

TEST_F(HalNetworkSystemTest, TheClusterTakesTheGatewaysAsIsolationAddresses) {
   Connected(HostJson(kRoutes));
   QorRuvo::ClusterAdvancedSettings settings;
   // No address configured: the gateways, whether or not the configuration asks for them.
   for (bool useDefault : {true, false}) {
      settings.useDefaultIsolationAddress = useDefault;
      EXPECT_EQ(IsolationAddresses(settings), (std::set<std::string>{"192.0.2.1", "2001:db8::1"}))
          << useDefault << log->Text();
   }
   // Addresses configured: the gateways only when asked for.
   settings.isolationAddresses = {"198.51.100.7"};
   settings.useDefaultIsolationAddress = true;
   EXPECT_EQ(IsolationAddresses(settings),
             (std::set<std::string>{"192.0.2.1", "198.51.100.7", "2001:db8::1"}));
   settings.useDefaultIsolationAddress = false;
   EXPECT_EQ(IsolationAddresses(settings), (std::set<std::string>{"198.51.100.7"}));
   EXPECT_EQ(log->Text().find("Exception getting default isolation address"), std::string::npos)
       << log->Text();
}

} // namespace
} // namespace HalTest
