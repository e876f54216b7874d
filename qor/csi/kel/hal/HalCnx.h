// The agent's one connection to the local host agent: version discovery, the client stub
// adapter, the local-ticket login, the walk of the service content, the property-collector
// loop, the reconnect monitor and the firewall ruleset. Its state is process-wide.
#pragma once

#include "gen/nalva/query/PropertyCollector.h"
#include "gen/nalva/query/PropertyCollector/Filter.h"
#include "gen/tovan/AboutInfo.h"
#include "gen/tovan/ComputeResource.h"
#include "gen/tovan/Datacenter.h"
#include "gen/tovan/Folder.h"
#include "gen/tovan/HostSystem.h"
#include "gen/tovan/InternalServiceInstanceContent.h"
#include "gen/tovan/PerformanceManager.h"
#include "gen/tovan/ProxyService.h"
#include "gen/tovan/ProxyService/LocalServiceSpec.h"
#include "gen/tovan/ResourcePool.h"
#include "gen/tovan/ServiceInstance.h"
#include "gen/tovan/ServiceInstanceContent.h"
#include "gen/tovan/ServiceManager.h"
#include "gen/tovan/SessionManager.h"
#include "gen/tovan/dvs/HostDvsManager.h"
#include "gen/tovan/host/ConfigManager.h"
#include "gen/tovan/host/DatastoreSystem.h"
#include "gen/tovan/host/FaultToleranceManager.h"
#include "gen/tovan/host/FirewallSystem.h"
#include "gen/tovan/host/FirmwareSystem.h"
#include "gen/tovan/host/MemoryManagerSystem.h"
#include "gen/tovan/host/ServiceSystem.h"
#include "gen/tovan/host/SystemDebugManager.h"
#include "gen/tovan/vm/MetadataManager.h"
#include "ostra/CheckedCast.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/Version.h"
#include "pelion/core/Functor.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/http/ConnectionSpec.h"
#include "qor/csi/kel/agentBase/UnderWay.h"
#include "qor/csi/kel/hal/KelHalPropertyListener.h"
#include "qor/csi/kel/service/KelClientAdapter.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class QorScheduledSingleCallback;

class HalCnx : public Pelion::ObjectImpl {
public:
   class KovdMonitor;
   class PropertyListenerInfo;

   // The references the walk fills; readers copy the one they need.
   struct ServiceObjects {
      Pelion::Ref<Tovan::ServiceInstance> serviceInstance;
      Pelion::Ref<Tovan::ServiceInstanceContent> serviceContent;
      Pelion::Ref<Tovan::InternalServiceInstanceContent> internalContent;
      Pelion::Ref<Tovan::SessionManager> sessionManager;
      Pelion::Ref<Tovan::PerformanceManager> perfManager;
      Pelion::Ref<Tovan::Datacenter> datacenter;
      Pelion::Ref<Tovan::Folder> vmFolder;
      Pelion::Ref<Tovan::ComputeResource> computeResource;
      Pelion::Ref<Tovan::ResourcePool> resourcePool;
      Pelion::Ref<Tovan::HostSystem> hostSystem;
      Pelion::Ref<Tovan::Host::ConfigManager> configManager;
      Pelion::Ref<Tovan::Host::FirewallSystem> firewallSystem;
      Pelion::Ref<Tovan::Host::FirmwareSystem> firmwareSystem;
      Pelion::Ref<Tovan::Host::ServiceSystem> serviceSystem;
      Pelion::Ref<Tovan::Host::DatastoreSystem> datastoreSystem;
      Pelion::Ref<Tovan::Host::MemoryManagerSystem> memoryManager;
      Pelion::Ref<Tovan::Host::SystemDebugManager> systemDebugManager;
      Pelion::Ref<Tovan::ServiceManager> serviceManager;
      Pelion::Ref<Tovan::Host::FaultToleranceManager> ftManager;
      Pelion::Ref<Tovan::Dvs::HostDvsManager> hostDvsManager;
      Pelion::Ref<Tovan::ProxyService> proxyService;
      Pelion::Ref<Tovan::Vm::MetadataManager> vmMetadataManager;
   };

   // Makes the task publisher, the logger and the reconnect monitor (replacing earlier ones);
   // the locks are made once per process.
   HalCnx();

   static bool GetStubAdapter(Pelion::Ref<KelClientAdapter>& out);
   // With `spec`, an adapter on it; without, the cached one for the host and port, or a new
   // one after version discovery. False (logged) when no version is found.
   static bool CreateStubAdapter(Pelion::Http::ConnectionSpec* spec,
                                 Pelion::Ref<KelClientAdapter>& out);
   static bool ConnectAndLogin();
   // Checks the user against the host agent on `port` through an adapter of its own and keeps
   // the port for later connections. Throws what the host agent or the transport throws.
   static bool Authenticate(std::string& userName, const std::string& password, int32_t port,
                            bool& isAdministrator);
   static void GetAboutInfo(Pelion::Ref<Tovan::AboutInfo>& out);
   // The host agent's HTTP port behind its proxy, as the last walk read it; 80 until then.
   static int32_t GetHttpProxyPort();
   // Under the connect lock (Disconnected takes it).
   static void CloseConnection();
   // A copy of the walk's references, which a connect or a disconnect replaces; and the
   // negotiated version (null: none).
   static ServiceObjects Objects();
   static Ostra::Version* GetNegotiatedVersion();

   // A stub of T for `id` on the current adapter: HostNotReachable without one,
   // HostCommunication when none can be made.
   template <typename T> static void MakeStub(const std::string& id, Pelion::Ref<T>& out) {
      Pelion::Ref<KelClientAdapter> adapter;
      RequireAdapter(adapter);
      MakeStub(adapter.Get(), id, out);
   }
   template <typename T>
   static void MakeStub(Ostra::StubAdapter* adapter, const std::string& id, Pelion::Ref<T>& out) {
      Pelion::Ref<Ostra::ManagedObject> stub;
      MakeStubOfType(Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<T>()), adapter, id,
                     stub);
      out = Ostra::CheckedCast<T>(stub.Get());
   }

   // The property-collector loop.
   static void RegisterListener(KelHalPropertyListener* listener);
   static void UnregisterListener(KelHalPropertyListener* listener);
   static bool StartListener();
   static void Disconnected();
   // `maxObjectUpdates` of every later call (at least 1).
   static void SetMaxObjectUpdates(int32_t count);

   // The reconnect monitor and the firewall.
   static void CreateKovdMonitor();
   static Pelion::Ref<KovdMonitor> GetKovdMonitor();
   static bool IsKovdConnected();
   static bool ConfigureFirewall(bool open, int32_t tcpPort, int32_t udpPort);
   static void SetTiviqSupport(bool enabled);
   // The VM-process watcher's poll time-out, in microseconds, as the cluster configuration
   // gives it.
   static void SetTiviqPollTimeout(int64_t microseconds);
   static int64_t GetTiviqPollTimeout();

   // What the connection leaves to others: the task publisher's maker, the endpoints the
   // agent publishes in the host agent's proxy, and the VM-process watcher's start and its
   // host-agent-connected handler. Empty ones do nothing (no maker: no publisher).
   using TaskPublisherMaker = Pelion::Functor<Pelion::Ref<HalTaskPublisher>>;
   using ProxyEndpointMaker =
       Pelion::Functor<std::vector<Pelion::Ref<Tovan::ProxyService::LocalServiceSpec>>>;
   static void SetTaskPublisherMaker(TaskPublisherMaker maker);
   // The publisher the last connection object made, null without a maker.
   static Pelion::Ref<HalTaskPublisher> GetTaskPublisher();
   static void SetProxyEndpointMaker(ProxyEndpointMaker maker);
   static void SetVmProcessWatcherHooks(Pelion::Functor<void> start,
                                        Pelion::Functor<void> hostAgentConnected);

   // For tests: the host agent's HTTPS port as a login would set it.
   static void SetConnectionPortForTests(int32_t port);

private:
   static void RequireAdapter(Pelion::Ref<KelClientAdapter>& out);
   static void MakeStubOfType(Ostra::ManagedObjectType* type, Ostra::StubAdapter* adapter,
                              const std::string& id, Pelion::Ref<Ostra::ManagedObject>& out);
   static bool AcquireLocalTicket(Tovan::SessionManager* sessionManager, std::string& userName,
                                  std::string& password);
   static void Login(Ostra::StubAdapter* adapter, Tovan::ServiceInstanceContent* content,
                     std::string& userName, const std::string& password);
   static bool GetSdkServiceSpec(KelClientAdapter* adapter,
                                 Pelion::Ref<Pelion::Http::ConnectionSpec>& out);
   static bool RetrieveServiceObjects();
   static void SetObjects(const ServiceObjects& objects);
   static void UpdateProxyEndpoints(Tovan::ProxyService* proxy);

   static void StartUpdatesLoop(bool force);
   static void CreateListenerFilter(PropertyListenerInfo* info);
   // Under the listener lock: the loop's mark is begun anew for this call, whose completion
   // carries it.
   static void IssueWaitForUpdates();
   static void OnWaitForUpdatesDone(Pelion::Exception* error, Ostra::Any* result,
                                    Csi::UnderWay::Hold call);
   static void DispatchUpdates(Ostra::Core::PropertyCollector::UpdateSet* updates);
   static void ReissueAfterFault(bool collectorVersionRefused, Csi::UnderWay::Hold call);
   // The re-issue after the `inARow`th fault in a row, after its back-off delay.
   static void ScheduleReissueLocked(int32_t inARow);
};

class HalCnx::PropertyListenerInfo : public Pelion::ObjectImpl {
public:
   explicit PropertyListenerInfo(KelHalPropertyListener* listener) : listener(listener) {}

   Pelion::Ref<Ostra::MoRef> filter;
   const Pelion::Ref<KelHalPropertyListener> listener;
};

class HalCnx::KovdMonitor : public Pelion::ObjectImpl {
public:
   // `kel.kovdMonitorPeriod` (seconds, default 20) read once.
   KovdMonitor();

   // One attempt to reach the host agent and connect the inventory.
   void Run();
   // Arms the next run one period from now; at most one is pending.
   void ScheduleReconnect();

   void SetStop(bool value) { stop = value; }
   bool IsConnected() const { return connected; }
   void SetConnected(bool value) { connected = value; }
   uint32_t GetFailures() const { return failures; }
   int64_t GetPeriodUs() const { return period; }
   void SetCallback(QorScheduledSingleCallback* callback);
   // Stops it for good and lets its callback drop the monitor, which the callback's function
   // holds: without this the two keep each other alive once a new monitor replaces this one.
   void Retire();

private:
   // Read by the VM-process watcher and the loop on other threads.
   std::atomic<bool> stop{false};
   std::atomic<bool> connected{false};
   std::atomic<uint32_t> failures{0};
   int64_t period;
   Pelion::Ref<QorScheduledSingleCallback> callback;
};
