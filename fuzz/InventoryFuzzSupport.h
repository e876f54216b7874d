// What the inventory's fuzz drivers share: one master inventory for the whole run, in a
// started application, its update queue running, and one slave's connection, the slave a
// host of the cluster manager's host list.
#pragma once

#include "fuzz/FuzzSupport.h"
#include "qor/common/test/QorAppTestSupport.h"
#include "qor/csi/kel/cluster/test/RecordingMsgConnection.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"
#include "qor/csi/kel/inventory/test/RecordingCluster.h"
#include "qor/csi/notifications/kelNotification/Notifications.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/Waits.h"

namespace KelFuzz {

struct InventoryWorld {
   InventoryWorld() {
      QorTest::StartApp(QorTest::WriteAppConfig(appDir, ""));
      Csi::Notifications::Init();
      Csi::Inventory::HostAgentHooks hooks;
      hooks.createHalObjects = [] {};
      hooks.start = [](KelInvtHost::StateCallback) { return true; };
      hooks.httpProxyPort = [] { return 443; };
      manager = Csi::Inventory::CreateInventoryManagerWith(hooks);
      manager->ConnectToHostAgent();
      manager->SetClusterStateForTests(Csi::Inventory::InventoryManagerImpl::kClusterMaster);
      connection->SetPeerId("host-3");
      cluster->hostNames["host-3"] = "host-3.example";
      Csi::Cluster::ClusterManagerHolder() = cluster.Get();
   }
   // Runs what the reader queued.
   void Drain() {
      KelTest::ThreadTestFlag done;
      manager->Post([&done] { done.Raise(); });
      KelFuzz::Check(done.WaitFor(), "the update queue runs");
   }

   KelTest::ScratchDirectory appDir;
   Csi::Inventory::InventoryManagerImpl* manager = nullptr;
   Pelion::Ref<MsgTest::RecordingConnection> connection{new MsgTest::RecordingConnection()};
   Pelion::Ref<InventoryTest::RecordingClusterManager> cluster{
       new InventoryTest::RecordingClusterManager()};
};

} // namespace KelFuzz
