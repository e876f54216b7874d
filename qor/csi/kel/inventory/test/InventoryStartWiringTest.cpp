// The inventory's start wires the host-agent connection: each connection object gets the
// agent's task publisher, the listener start is given the agent's two proxy endpoints, and the
// cluster's Kessa records and the VM-process watcher reach the inventory, and the cluster's
// host-agent calls (the default gateways) reach the connection.
#include "qor/common/test/QorAppTestSupport.h"
#include "qor/csi/kel/cluster/HostAgentCalls.h"
#include "qor/csi/kel/cluster/KessaMetadataAccess.h"
#include "qor/csi/kel/hal/HalCnx.h"
#include "qor/csi/kel/hal/HalCnxState.h"
#include "qor/csi/kel/hal/KelTaskInfo.h"
#include "qor/csi/kel/inventory/InventoryKessaAccess.h"
#include "qor/csi/kel/inventory/InventoryManager.h"
#include "qor/csi/kel/inventory/InventoryTiviqView.h"
#include "qor/csi/kel/service/KelPorts.h"
#include "qor/csi/notifications/kelNotification/Notifications.h"

#include <gtest/gtest.h>

namespace {

TEST(InventoryStartWiring, TheConnectionGetsTheTaskPublisherAndTheAgentsEndpoints) {
   QorTest::RunInApp(
       [] {
          Csi::Notifications::Init();
          ASSERT_EQ(Csi::Cluster::GetHostAgentCalls(), nullptr);
          ASSERT_TRUE(Csi::Inventory::CreateInventoryManager());
          EXPECT_NE(Csi::Cluster::GetHostAgentCalls(), nullptr);
          Kel_InitPorts();
          Pelion::Ref<HalCnx> connection(new HalCnx());
          Pelion::Ref<HalTaskPublisher> publisher = HalCnx::GetTaskPublisher();
          EXPECT_NE(dynamic_cast<KelTaskInfoPublisher*>(publisher.Get()), nullptr);

          const HalCnx::ProxyEndpointMaker& maker = HalCnxState::Get().endpointMaker;
          ASSERT_TRUE(maker);
          auto endpoints = maker();
          ASSERT_EQ(endpoints.size(), 2u);
          EXPECT_EQ(endpoints[0]->GetServerNamespace(), "/kel");
          EXPECT_EQ(endpoints[0]->GetAccessMode(), "httpAndHttps");
          EXPECT_EQ(endpoints[0]->GetPort(), 9189);
          EXPECT_EQ(endpoints[1]->GetServerNamespace(), "/mobkel");
          EXPECT_EQ(endpoints[1]->GetPort(), Kel_GetMobPort());

          // The Kessa records' metadata access and the VM-process watcher with its hooks.
          EXPECT_NE(dynamic_cast<Csi::Inventory::InventoryKessaAccess*>(
                        Csi::Cluster::GetKessaMetadataAccess()),
                    nullptr);
          EXPECT_NE(dynamic_cast<Csi::Inventory::InventoryTiviqView*>(GetTiviqInventory().get()),
                    nullptr);
          EXPECT_TRUE(HalCnxState::Get().watcherStart);
          EXPECT_TRUE(HalCnxState::Get().watcherHostAgentConnected);
       },
       "<kel><useSsl>false</useSsl><soapAdapterPort>9189</soapAdapterPort></kel>");
}

} // namespace
