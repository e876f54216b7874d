// An inventory connected to the stand-in host agent inside a forked child that runs the agent's
// thread pool (QorTest::RunInApp): TLS trusting the test CA, the connection with its task
// publisher, the adapter's VM and host objects, the operation scheduler, and a manager that knows
// the stand-in's three VMs.
#pragma once

#include "qor/common/QorCommon.h"
#include "qor/common/QorLocker.h"
#include "qor/common/QorLroList.h"
#include "qor/common/QorTask.h"
#include "qor/csi/kel/hal/HalHost.h"
#include "qor/csi/kel/hal/HalInstance.h"
#include "qor/csi/kel/hal/HalVm.h"
#include "qor/csi/kel/hal/KelTaskInfo.h"
#include "qor/csi/kel/hal/test/HalTestSupport.h"
#include "qor/csi/kel/inventory/test/InventoryTestSupport.h"
#include "qor/csi/kel/service/KelMoTaskManager.h"

#include <csignal>
#include <string>

namespace InventoryTest {

// The connection, the adapter's VM object, the scheduler and an inventory that knows the
// stand-in's three VMs by their paths ("a" runs).
struct ConnectedInventory {
   explicit ConnectedInventory(const KelTest::ScratchDirectory& ssl) {
      signal(SIGPIPE, SIG_IGN);
      SSLLoadSharedLibraries();
      Pelion::Ssl::SetClientCaFile(KelTest::TestCerts().caCert, "");
      Qord_InitSSL(ssl.Path());
      Qord_InitSSLContexts();
      Qord_SetDefaultTovanVersion("");
      HalCnx::SetTaskPublisherMaker(
          [] { return Pelion::Ref<HalTaskPublisher>(new KelTaskInfoPublisher()); });
      HalCnx::SetTiviqSupport(false);
      HalCnx::SetVmProcessWatcherHooks(nullptr, nullptr);
      HalCnx::SetProxyEndpointMaker(nullptr);
      connection = new HalCnx();
      HalInstance<HalVm>::Replace(Pelion::Ref<HalVm>(new HalVm()));
      HalInstance<HalHost>::Replace(Pelion::Ref<HalHost>(new HalHost()));
      LroThreadBudget budget;
      budget.minRootLros = 1;
      budget.maxRootLros = 8;
      budget.reserved[2] = 0;
      budget.reserved[3] = 0;
      Kel_CreateTaskManager();
      QorLRO::InitConfig();
      QorTask::Init();
      EXPECT_TRUE(QorLroList::Init(budget));
      manager = MakeManager(agent);
      for (const char* name : {"a", "b", "c"}) {
         const std::string n(name);
         Pelion::Ref<Csi::Inventory::Vm> vm(new Csi::Inventory::Vm());
         vm->id = "[ds1] " + n + "/" + n + ".cfg";
         vm->localKovdMoId = "vm-" + std::to_string(n[0] - 'a' + 1);
         QorLocker hold(manager->GetLock());
         manager->AddVmLocked(vm, Csi::Inventory::kLocalHostId, vm->localKovdMoId);
      }
   }
   bool Connect(KelTest::KovdStandin& standin) {
      HalCnx::SetConnectionPortForTests(standin.Port());
      KelInvtHost::Start([](KelInvtHost::ConnectState) {});
      return KelInvtHost::IsConnected();
   }

   Pelion::Ref<HalCnx> connection;
   FakeHostAgent agent;
   Csi::Inventory::InventoryManagerImpl* manager = nullptr;
};

// The agent's key and certificate, in a folder removed when the test program ends.
inline const KelTest::ScratchDirectory& SslFiles() {
   struct SslFolder {
      SslFolder() {
         dir.Write("tlx.key", KelTest::ReadFile(KelTest::TestCerts().key));
         dir.Write("tlx.crt", KelTest::ReadFile(KelTest::TestCerts().localhost));
      }
      KelTest::ScratchDirectory dir;
   };
   static const SslFolder ssl;
   return ssl.dir;
}

} // namespace InventoryTest
