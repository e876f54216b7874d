// The inventory manager's construction, factory and process-wide getter.
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"

#include "qor/common/QorLoggers.h"
#include "qor/csi/kel/hal/HalCnx.h"
#include "qor/csi/kel/hal/HalHost.h"
#include "qor/csi/kel/hal/HalHostAgentAccess.h"
#include "qor/csi/kel/hal/HalHostAgentCalls.h"
#include "qor/csi/kel/hal/HalObjects.h"
#include "qor/csi/kel/hal/KelTaskInfo.h"
#include "qor/csi/kel/inventory/HalMonitorsStart.h"
#include "qor/csi/kel/inventory/InventoryChangeApplier.h"
#include "qor/csi/kel/inventory/InventoryClusterView.h"
#include "qor/csi/kel/inventory/InventoryElectionView.h"
#include "qor/csi/kel/inventory/InventoryKessaAccess.h"
#include "qor/csi/kel/inventory/InventoryTiviqView.h"
#include "qor/csi/kel/inventory/LoadSimulator.h"
#include "qor/csi/kel/service/HostAgentConnect.h"
#include "qor/csi/kel/service/KelOstra.h"
#include "qor/csi/notifications/kelNotification/Notification.h"

#include <atomic>
#include <vector>

namespace Csi::Inventory {

// Builds the process's inventory manager, publishes it and ties it to the modules around it. The
// start step installs the makers that connection objects need, creates the manager, starts the
// monitors and then registers the views through which other modules reach the inventory. One
// atomic pointer publishes the manager and a second lets a test put another in its place. Later
// changes come in through the Post methods, which turn them into steps on the update queue.
const char kLocalHostId[] = "__localhost__";

namespace {

// Stored with release and loaded with acquire in the getter, so a thread that sees the address
// also sees the finished manager.
std::atomic<InventoryManagerImpl*> currentInventory{nullptr};
std::atomic<InventoryManager*> inventoryForTests{nullptr};

// The agent's SOAP service and browser, as the host agent's proxy is to forward them.
std::vector<Pelion::Ref<Tovan::ProxyService::LocalServiceSpec>> AgentProxyEndpoints() {
   // Both slots start out null, and each maker fills its own.
   std::vector<Pelion::Ref<Tovan::ProxyService::LocalServiceSpec>> specs(2);
   KelOstra_MakeSoapServiceSpec(specs[0]);
   KelOstra_MakeBrowserServiceSpec(specs[1]);
   return specs;
}

} // namespace

Pelion::Service::Logger* InventoryLogger() {
   static Pelion::Service::Logger* const logger = QorGetModuleLogger("Invt");
   return logger;
}

// The real calls to the host agent, wrapped as functors so that CreateInventoryManagerWith can be
// given others in their place.
HostAgentHooks RealHostAgentHooks() {
   HostAgentHooks hooks;
   hooks.createHalObjects = CreateHalObjects;
   hooks.start = [](KelInvtHost::StateCallback callback) {
      return KelInvtHost::Start(std::move(callback));
   };
   hooks.httpProxyPort = [] { return HalCnx::GetHttpProxyPort(); };
   hooks.syncConfiguration = [] {
      // Looked up at each call and not captured, because the adapter may not exist yet when the
      // hooks are made.
      Pelion::Ref<HalHost> host = HalHost::GetInstance();
      if (!host) {
         throw Pelion::InvalidStateException("no host adapter");
      }
      host->SyncConfiguration();
   };
   return hooks;
}

InventoryManagerImpl::InventoryManagerImpl(HostAgentHooks hooks)
    : hooks(std::move(hooks)), updateQueue(new Csi::WorkQueue("InventoryManagerUpdate", 1)),
      updateQuota(new SenderQueueQuota(kMaxQueuedBytesPerSender)),
      inventoryLock(new QorMutex("InventoryLock", 6, false)),
      disabledDsLock(new QorMutex("DisabledDsLock", 1, false)),
      operationQueue(new OperationQueue(32, 131072)) {
   // The local host is in the model from the start, so a lookup of kLocalHostId finds a record
   // even before the host agent has been reached.
   Pelion::Ref<Host> local(new Host(kLocalHostId));
   local->state = 1; // KELUnreachable until the host agent is reached
   hosts[kLocalHostId] = local;
   // The callback turns a VM key into the host agent's id for that VM, and answers false, leaving
   // moId alone, for a VM the local agent does not know. It captures a bare `this`, so it must not
   // run once the manager is gone.
   statsProvider = new Csi::StatsProviderImpl(
       Csi::StatsProviderImpl::ConnectionPeers([this](const std::string& vmKey, std::string& moId) {
          Pelion::Ref<Vm> vm;
          if (!GetLocalVm(vmKey, vm)) {
             return false;
          }
          moId = vm->localKovdMoId;
          return true;
       }));
}

InventoryManagerImpl::~InventoryManagerImpl() {
   // The provider's callback points back at this manager, so the provider is retired here, while
   // the members that callback reads still exist.
   statsProvider->Retire();
}

// A test's manager wins over the real one for as long as it is set. Callers have to check for
// null, which means that neither exists. The pointer carries no ownership.
InventoryManager* GetInventoryManager() {
   if (InventoryManager* test = inventoryForTests.load(std::memory_order_acquire)) {
      return test;
   }
   return currentInventory.load(std::memory_order_acquire);
}

void SetInventoryManagerForTests(InventoryManager* manager) {
   inventoryForTests.store(manager, std::memory_order_release);
}

// Takes an earlier manager off the listener lists, registers the new one, and only then publishes
// it. Notifications can therefore reach the new manager slightly before GetInventoryManager
// answers with it.
InventoryManagerImpl* CreateInventoryManagerWith(HostAgentHooks hooks) {
   Pelion::Ref<InventoryManagerImpl> manager(new InventoryManagerImpl(std::move(hooks)));
   // Called only for its side effect: the logger is looked up now and not at the first message.
   InventoryLogger();
   using Csi::Notifications::ClusterConfigChange;
   using Csi::Notifications::DumpStateChange;
   using Csi::Notifications::Notification;
   // A manager made again (tests) takes the place of the earlier one in the lists; the
   // process-wide one is never destroyed.
   if (InventoryManagerImpl* earlier = currentInventory.load()) {
      Notification<DumpStateChange>::RemoveListener(earlier);
      Notification<ClusterConfigChange>::RemoveListener(earlier);
   }
   Notification<DumpStateChange>::AddListener(manager.Get());
   Notification<ClusterConfigChange>::AddListener(manager.Get());
   KelInvtHost::InitConnectLock();
   SetInventoryChangeApplier(manager.Get());
   // The marks the service object forwards from the management server.
   SetInventoryMarks(manager.Get());
   manager->RegisterStateUpdateReaders();
   // Every manager made stays, reachable, for the callers that still hold its address.
   static std::vector<Pelion::Ref<InventoryManagerImpl>>* const made =
       new std::vector<Pelion::Ref<InventoryManagerImpl>>();
   // This reference is what keeps the manager alive once the local one goes, since neither the
   // atomic pointer nor the returned address owns it.
   made->push_back(manager);
   // Published last, so whoever gets the manager from the getter finds it already registered.
   currentInventory.store(manager.Get(), std::memory_order_release);
   return manager.Get();
}

bool CreateInventoryManager() {
   // Before any connection object exists: each one makes its publisher with this.
   HalCnx::SetTaskPublisherMaker(
       [] { return Pelion::Ref<HalTaskPublisher>(new KelTaskInfoPublisher()); });
   HalCnx::SetProxyEndpointMaker(AgentProxyEndpoints);
   CreateInventoryManagerWith(RealHostAgentHooks());
   CreateSimulator();
   StartHalMonitors();
   // Also answers the API's question whether the host agent is connected.
   Csi::RegisterHalHostAgentAccess();
   // The cluster reads the host's default gateways through it.
   Csi::RegisterHalHostAgentCalls();
   RegisterInventoryElectionView();
   RegisterInventoryClusterView();
   RegisterInventoryKessaAccess();
   RegisterInventoryTiviqView();
   // A connector given before the start sequence ran (a test's) stays.
   Csi::HostAgentConnector given =
       Csi::SetHostAgentConnector([] { return GetInventoryManager()->ConnectToHostAgent(); });
   // The setter hands back the connector it replaced, so the default goes in first and is swapped
   // out again if the earlier one was not empty.
   if (given) {
      Csi::SetHostAgentConnector(std::move(given));
   }
   return true;
}

// The methods below all queue through here, so their work runs on the update queue and not on the
// caller's thread.
void InventoryManagerImpl::Post(const Pelion::Functor<void>& step) {
   updateQueue->Enqueue(step);
}

// The queued step holds all it needs: `self` keeps the manager alive until the step has run, and
// `changes` is captured by value. `share` is captured although the body does not use it, which
// ties its lifetime to the step and not to this call; leaving it out would break that tie. The
// four methods that follow work the same way.
void InventoryManagerImpl::PostDsChanges(const DsChanges& changes, const QueueShare& share) {
   Pelion::Ref<InventoryManagerImpl> self(this);
   Post([self, changes, share] { self->ProcessDsChanges(changes); });
}

void InventoryManagerImpl::PostHostChanges(const HostChanges& changes, const QueueShare& share) {
   Pelion::Ref<InventoryManagerImpl> self(this);
   Post([self, changes, share] { self->ProcessHostChanges(changes); });
}

void InventoryManagerImpl::PostVmChanges(const VmChanges& changes, const QueueShare& share) {
   Pelion::Ref<InventoryManagerImpl> self(this);
   Post([self, changes, share] { self->ProcessVmChange(changes); });
}

void InventoryManagerImpl::PostVmHeartbeatChanges(const VmHeartbeatChanges& changes,
                                                  const QueueShare& share) {
   Pelion::Ref<InventoryManagerImpl> self(this);
   Post([self, changes, share] { self->ProcessVmHeartbeatChanges(changes); });
}

void InventoryManagerImpl::PostVmAppStateChanges(const VmAppChanges& changes,
                                                 const QueueShare& share) {
   Pelion::Ref<InventoryManagerImpl> self(this);
   Post([self, changes, share] { self->ProcessVmAppStateChanges(changes); });
}

// Listeners are notified from the update queue, so the interrupt takes its place behind changes
// posted earlier. The step captures the notification alone, as Notify is static and needs no
// manager.
void InventoryManagerImpl::PostExecutionInterrupt(
    const Pelion::Ref<Csi::Notifications::ExecutionInterrupt>& interrupt) {
   using Interrupts = Csi::Notifications::Notification<Csi::Notifications::ExecutionInterrupt>;
   Pelion::Ref<Interrupts> notification(new Interrupts(interrupt));
   Post([notification] { Interrupts::Notify(notification); });
}

// The manager is its own operation provider, so the pointer is valid for as long as the manager
// is.
InventoryOperationProvider* InventoryManagerImpl::GetOperationProvider() {
   return this;
}

void InventoryManagerImpl::GetHostAgentAbout(Pelion::Ref<Tovan::AboutInfo>& out) {
   HalCnx::GetAboutInfo(out);
}

} // namespace Csi::Inventory
