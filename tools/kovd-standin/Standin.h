// The stand-in host agent: the host's objects over the SOAP adapter on an HTTPS listener.
#pragma once

#include "gen/tovan/InternalServiceInstanceContent.h"
#include "gen/tovan/ProxyService/LocalServiceSpec.h"
#include "ostra/property/PropertyCollectorSingleton.h"
#include "ostra/soapServer/SoapAdapter.h"
#include "pelion/core/Config.h"
#include "pelion/main/SessionPoolImpl.h"
#include "tools/kovd-standin/CommandLine.h"
#include "tools/kovd-standin/ControlSocket.h"
#include "tools/kovd-standin/HostDescription.h"
#include "tools/kovd-standin/HostManagers.h"
#include "tools/kovd-standin/Inventory.h"
#include "tools/kovd-standin/OperationLog.h"
#include "tools/kovd-standin/ProxyForward.h"
#include "tools/kovd-standin/Sessions.h"
#include "tools/kovd-standin/StandinAdapterServer.h"
#include "tools/kovd-standin/Tasks.h"
#include "tools/kovd-standin/VirtualMachineImpl.h"
#include "tools/kovd-standin/VmLocks.h"
#include "tools/kovd-standin/VmProcesses.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace KovdStandin {

class Standin {
public:
   Standin(const Options& options, const HostDescription& host);
   ~Standin();
   // Builds the objects, starts serving and opens the control socket; Pelion::Exception or
   // std::exception on failure.
   void Start();
   // The listener and its connections closed; the control socket stays.
   void Stop();
   // Calls answered again, and the listeners of a stop opened again on their ports.
   void Resume();
   // Sessions (with their filters), tickets and tasks forgotten; the host and its VMs kept.
   void Restart();
   // One control command: {"ok"}, {"error <text>"}, or a query's lines and ".".
   std::vector<std::string> Command(const std::string& line);

   // By id, name or configuration path.
   Pelion::Ref<VirtualMachineImpl> FindVm(const std::string& key);
   DatastoreImpl* FindDatastore(const std::string& nameOrId);
   // A datastore the host mounts from now on, listed by the host, its compute resource, the
   // data center and the datastore folder; the error text, empty when it was added.
   std::string AddDatastore(const DatastoreEntry& entry);
   // A VM of the description's form added as at the start (running when its power says so);
   // the error text, empty when it was added.
   std::string AddDescribedVm(const std::string& json);

private:
   void BuildObjects();
   // A new VM served, listed by the VM folder, the host and the pool; its configuration file
   // written when missing.
   Pelion::Ref<VirtualMachineImpl> AddVm(const VmEntry& entry);
   // The registration of the VM folder's registerVm, of a datastore path or of a file below a
   // datastore's folder (kept in the datastore form).
   Pelion::Ref<Ostra::MethodFault> RegisterVm(const std::string& path,
                                              const Pelion::Optional<std::string>& name,
                                              Pelion::Ref<Ostra::MoRef>& vm);
   // RegisterVm's work, before it is recorded in the operations.
   Pelion::Ref<Ostra::MethodFault> RegisterVmFile(const std::string& path,
                                                  const Pelion::Optional<std::string>& name,
                                                  Pelion::Ref<Ostra::MoRef>& vm);
   // The file of "[datastore] relative/path"; empty for an unknown datastore.
   std::string ResolvePath(const std::string& datastorePath);
   // "[datastore] relative/path" for a file below a datastore's folder; other paths unchanged.
   std::string AsDatastorePath(const std::string& path);
   int64_t OverheadOf(Tovan::Vm::ConfigInfo* config);
   bool VmFileAccessible(const std::string& vmId, bool& accessible);
   void BuildManagers(HostSystemImpl* hostSystem, Tovan::InternalServiceInstanceContent* internal);
   // The proxy's "/sdk" entry; null when the description serves none.
   Pelion::Ref<Tovan::ProxyService::EndpointSpec> SdkEndpoint();
   std::string SdkPipePath() const;
   void StartListener();
   void StartSdkListener();
   // `kel`, when given, serves the proxy's "/kel" forward beside the SOAP service.
   Pelion::Ref<Ostra::SoapAdapter> MakeAdapter(Pelion::System::ServerSocket* socket,
                                               Pelion::Http::RequestHandler* kel = nullptr);

   // Serializes commands with each other and with the start.
   std::mutex commandLock;
   const Options options;
   const HostDescription host;
   Pelion::Ref<Pelion::Service::Config> config;
   Pelion::Ref<Pelion::SessionPoolImpl> sessions;
   Pelion::Ref<StandinAdapterServer> server{new StandinAdapterServer()};
   Pelion::Ref<Ostra::SoapAdapter> adapter;
   // The direct "/sdk" endpoint behind the proxy: plain HTTP on loopback or an AF_UNIX socket.
   Pelion::Ref<Ostra::SoapAdapter> sdkAdapter;
   int32_t sdkPort = 0;
   Pelion::Ref<Tovan::ProxyService::LocalServiceSpec> sdkSpec;
   Pelion::Ref<ProxyServiceImpl> proxy;
   Pelion::Ref<ProxyForward> kelForward;
   Pelion::Ref<Ostra::PropertyCollectorInt::PropertyCollectorSingleton> collector;
   Pelion::Ref<SessionManagerImpl> sessionManager;
   // Guards `vms` and `lastVm`: registerVm adds VMs while commands look them up.
   std::mutex vmLock;
   std::map<std::string, Pelion::Ref<VirtualMachineImpl>> vms;
   int lastVm = 0;
   // Guards `datastores`: a command adds one while calls look them up. Entries stay.
   std::mutex datastoreLock;
   std::map<std::string, Pelion::Ref<DatastoreImpl>> datastores;
   Pelion::Ref<FolderImpl> vmFolder;
   Pelion::Ref<FolderImpl> datastoreFolder;
   Pelion::Ref<DatacenterImpl> datacenter;
   Pelion::Ref<HostSystemImpl> hostSystem;
   Pelion::Ref<ResourcePoolImpl> pool;
   Pelion::Ref<ComputeResourceImpl> compute;
   PowerOnQuestions powerOnQuestions;
   VmHost vmHost;
   // Added to the sessions' clock; a restart moves it past their time-out so that all end.
   std::atomic<uint64_t> sessionClockOffsetUs{0};
   // Outlive the tasks and processes, whose steps record and release.
   std::unique_ptr<OperationLog> operations;
   std::unique_ptr<VmLocks> locks;
   // Ends before the objects its steps hold.
   std::unique_ptr<Tasks> tasks;
   std::unique_ptr<VmProcesses> processes;
   std::unique_ptr<ControlSocket> control;
};

} // namespace KovdStandin
