// Assembles the stand-in's objects and its listener.
#include "tools/kovd-standin/Standin.h"

#include "gen/tovan/AboutInfo.h"
#include "gen/tovan/ProxyService/LocalServiceSpec.h"
#include "gen/tovan/ProxyService/NamedPipeServiceSpec.h"
#include "gen/tovan/ServiceInstanceContent.h"
#include "gen/tovan/fault/AlreadyExists.h"
#include "gen/tovan/fault/NotFound.h"
#include "gen/tovan/host/MemoryManagerSystem.h"
#include "gen/tovan/host/ServiceSystem.h"
#include "gen/tovan/host/SystemDebugManager.h"
#include "gen/tovan/vm/ConfigInfo.h"
#include "gen/tovan/vm/ConfigInfo/Files.h"
#include "ostra/CheckedCast.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/Version.h"
#include "ostra/property/PropertyCollectorFactory.h"
#include "ostra/property/StandardCollectorGraph.h"
#include "pelion/core/Log.h"
#include "pelion/core/Logger.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/crypto/Certificate.h"
#include "pelion/crypto/KeyStore.h"
#include "pelion/crypto/PrivateKey.h"
#include "pelion/net/NamedPipeServer.h"
#include "pelion/net/TCPServerSocket.h"
#include "pelion/ssl/SSLContext.h"
#include "pelion/system/ThreadPool.h"
#include "pelion/system/ThreadPoolRecord.h"
#include "tools/kovd-standin/HostCalls.h"
#include "tools/kovd-standin/HostManagers.h"
#include "tools/kovd-standin/MetadataManagerImpl.h"
#include "tools/kovd-standin/PerformanceManagerImpl.h"
#include "tools/kovd-standin/ServiceInstanceImpl.h"
#include "tools/kovd-standin/VersionsDocument.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace KovdStandin {
namespace {

// The management API's versions, each enabled; the newest is its namespace's default.
const char* const kVersions[] = {
    "tovan.version.version1",  "tovan.version.version2", "tovan.version.version3",
    "tovan.version.version4",  "tovan.version.version5", "tovan.version.version6",
    "tovan.version.version7",  "tovan.version.version8", "tovan.version.version9",
    "tovan.version.version10", "tovan.version.stable",   "tovan.version.unstable",
    "tovan.version.legacy",    "tovan.version.version11"};

// Restart moves the session clock by one second more than this, so a change here carries over to
// it.
constexpr int64_t kSessionTimeoutSeconds = 1800;
// A VM's configuration file holds one short entry.
constexpr uintmax_t kLargestVmFile = 1 << 20;

// Read from the steady clock, so setting the system's time neither ends sessions early nor
// prolongs them.
uint64_t MonotonicUs() {
   return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count());
}

// A port the system gives to a socket bound to port 0, free again once it is closed.
int32_t FreeLoopbackPort(const std::string& address) {
   // The address starts zeroed, so its port is 0 and bind picks one; getsockname then reads back
   // which. The && chain stops at the first step that fails.
   const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
   sockaddr_in bound{};
   bound.sin_family = AF_INET;
   socklen_t length = sizeof bound;
   const bool ok = probe >= 0 && inet_pton(AF_INET, address.c_str(), &bound.sin_addr) == 1 &&
                   bind(probe, reinterpret_cast<sockaddr*>(&bound), sizeof bound) == 0 &&
                   getsockname(probe, reinterpret_cast<sockaddr*>(&bound), &length) == 0;
   // Closed on success and failure alike, before the throw below.
   if (probe >= 0) {
      close(probe);
   }
   if (!ok) {
      throw std::runtime_error("no free port on " + address);
   }
   // The port is in network byte order: 8080 is 0x1F90, which a little-endian machine would read
   // as 0x901F without ntohs.
   return ntohs(bound.sin_port);
}

} // namespace

Standin::Standin(const Options& options, const HostDescription& host)
    : options(options), host(host) {
   // Before anything serves: the limit holds from the first wait, not only from a command.
   if (options.waitLimitSeconds > 0) {
      server->SetWaitLimit(options.waitLimitSeconds);
   }
   Pelion::Service::CreateScratchConfig(config);
   // The pool's time is the steady clock plus an offset that Restart increases, which lets
   // sessions age without waiting. The callback uses this object, so the pool must not ask for the
   // time after it is gone.
   sessions = new Pelion::SessionPoolImpl(kSessionTimeoutSeconds, 1000,
                                          [this] { return MonotonicUs() + sessionClockOffsetUs; });
}

// The control socket goes first: a command still arriving could otherwise run Resume and open the
// listeners again after Stop.
Standin::~Standin() {
   control.reset();
   Stop();
}

// Checks the version before anything is written or built, then builds the objects, opens the
// listeners and last opens the control socket. commandLock is held throughout, so a command that
// arrives as soon as the socket exists waits until Start has finished.
void Standin::Start() {
   std::string document;
   if (!MakeVersionsDocument(host.apiVersion, document)) {
      throw std::invalid_argument("unknown apiVersion " + host.apiVersion);
   }
   WriteVersionsDocument(options.stateDir + "/docs", document);
   std::lock_guard<std::mutex> hold(commandLock);
   BuildObjects();
   StartListener();
   control = std::make_unique<ControlSocket>(
       options.stateDir + "/control", [this](const std::string& line) {
          // Commands run one at a time, so those that check first and add afterwards, such as
          // AddDatastore, do not overlap.
          std::lock_guard<std::mutex> hold(commandLock);
          // A failed command answers; the socket stays.
          try {
             return Command(line);
          } catch (const std::exception& e) {
             return std::vector<std::string>{std::string("error ") + e.what()};
          }
       });
}

// Creates the objects in the order they depend on each other: the task, operation, lock and
// process helpers come first, because vmHost passes raw pointers to them on to the VMs. The
// datastores precede the host, which takes their references, and the service instance comes last,
// when the references it publishes exist.
void Standin::BuildObjects() {
   Ostra::SetAdapterServer(server.Get());
   Pelion::Ref<Ostra::PropertyCollectorInt::CollectorGraph> graph;
   Ostra::PropertyCollectorInt::CreateStandardCollectorGraph(graph);
   Pelion::Ref<Ostra::PropertyCollectorInt::CollectorFactory> factory;
   Ostra::PropertyCollectorInt::CreatePropertyCollectorFactory(graph.Get(), factory);
   Ostra::PropertyCollectorInt::SetCollectorFactory(factory.Get());
   Ostra::PropertyCollectorInt::CreatePropertyCollectorSingleton("ha-property-collector",
                                                                 server.Get(), collector);
   server->RegisterObject(collector.Get());

   sessionManager = new SessionManagerImpl(host, options.stateDir + "/tickets");
   server->RegisterObject(sessionManager.Get());
   // The collaborator gets a lookup instead of a list, since no VM exists yet and more can be
   // added later.
   Pelion::Ref<PerformanceManagerImpl> perf(new PerformanceManagerImpl(
       host.refreshRate, [this](const std::string& id) { return FindVm(id); }));
   server->RegisterObject(perf.Get());
   Pelion::Ref<TaskManagerImpl> taskManager(new TaskManagerImpl());
   server->RegisterObject(taskManager.Get());
   tasks = std::make_unique<Tasks>(server.Get(), taskManager.Get());
   operations = std::make_unique<OperationLog>(options.stateDir + "/operations", host.hostName);
   locks = std::make_unique<VmLocks>(host.hostName, VmLocks::Timing());
   processes = std::make_unique<VmProcesses>(options.stateDir + "/vm-processes",
                                             [this](const std::string& vmId) {
                                                // The process may outlast its VM's entry, so an id
                                                // that finds nothing is ignored.
                                                Pelion::Ref<VirtualMachineImpl> vm = FindVm(vmId);
                                                if (vm) {
                                                   vm->ProcessDied();
                                                }
                                             });

   Pelion::Ref<RootFolderImpl> root(new RootFolderImpl());
   vmFolder = new FolderImpl("ha-folder-vm", "vm");
   Pelion::Ref<FolderImpl> hostFolder(new FolderImpl("ha-folder-host", "host"));
   datastoreFolder = new FolderImpl("ha-folder-datastore", "datastore");
   // The datastores need the host's reference and the host needs theirs, so this one is made from
   // type and id before the host object exists. The id has to be the one hostSystem answers to.
   Pelion::Ref<Ostra::MoRef> hostRef = Ostra::MoRef::Create(
       Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<Tovan::HostSystem>()),
       "ha-host");
   References datastoreRefs;
   int index = 0;
   for (const DatastoreEntry& entry : host.datastores) {
      // Ids count from 1. AddDatastore continues from the map's size, so after two described
      // datastores the next one is "datastore-3".
      Pelion::Ref<DatastoreImpl> store(
          new DatastoreImpl("datastore-" + std::to_string(++index), entry, hostRef.Get()));
      // Filled without datastoreLock because Start opens the listeners only after this method has
      // returned.
      datastores[store->GetId()] = store;
      datastoreRefs.emplace_back(store->GetMoRef());
      server->RegisterObject(store.Get());
   }
   datastoreFolder->SetChildren(datastoreRefs);
   hostSystem = new HostSystemImpl(
       host, datastoreRefs, [this](Tovan::Vm::ConfigInfo* config) { return OverheadOf(config); });
   pool = new ResourcePoolImpl(host);
   compute = new ComputeResourceImpl(host.hostName, pool->GetMoRef(), hostSystem->GetMoRef(),
                                     datastoreRefs);
   datacenter = new DatacenterImpl(vmFolder->GetMoRef(), hostFolder->GetMoRef(),
                                   datastoreFolder->GetMoRef(), datastoreRefs);
   root->SetChildren({Pelion::Ref<Ostra::MoRef>(datacenter->GetMoRef())});
   hostFolder->SetChildren({Pelion::Ref<Ostra::MoRef>(compute->GetMoRef())});
   vmFolder->SetRegistrar(
       tasks.get(), [this](const std::string& path, const Pelion::Optional<std::string>& name,
                           Pelion::Ref<Ostra::MoRef>& vm) { return RegisterVm(path, name, vm); });
   // vmHost must be complete before the first AddVm below, which passes it to the VM's
   // constructor.
   vmHost.host = hostSystem->GetMoRef();
   vmHost.tasks = tasks.get();
   vmHost.processes = processes.get();
   vmHost.screenshotDir = options.stateDir + "/screenshots";
   // The result is ignored, as the directory may remain from an earlier run.
   mkdir(vmHost.screenshotDir.c_str(), 0700);
   // When it answers false, the reference and the URL are left untouched.
   vmHost.findDatastore = [this](const std::string& name, Pelion::Ref<Ostra::MoRef>& reference,
                                 std::string& url) {
      DatastoreImpl* store = FindDatastore(name);
      if (store == nullptr) {
         return false;
      }
      reference = store->GetMoRef();
      url = store->GetUrl();
      return true;
   };
   // Keeps the VM's file in step with its power state. RegisterVmFile later reads that state to
   // tell whether the VM was running when its host went away.
   vmHost.recordPower = [this](const VmEntry& entry) {
      const std::string file = ResolvePath(entry.cfgPath);
      // Only an existing file is rewritten, so recording a power change does not bring back one
      // that was deleted.
      if (!file.empty() && std::filesystem::exists(file)) {
         std::ofstream(file, std::ios::trunc) << WriteVmEntry(entry);
      }
   };
   vmHost.operations = operations.get();
   vmHost.locks = locks.get();
   vmHost.powerOnQuestions = &powerOnQuestions;
   // The lock lies beside the configuration file: for "[ds1] web/web.vmx" on a datastore at
   // /vol/ds1 it is the file named kVmLockName in /vol/ds1/web. A path that does not resolve gives
   // an empty name.
   vmHost.lockFileOf = [this](const std::string& cfgPath) {
      const std::string file = ResolvePath(cfgPath);
      return file.empty() ? file
                          : (std::filesystem::path(file).parent_path() / kVmLockName).string();
   };
   for (const VmEntry& entry : host.vms) {
      AddVm(entry);
   }
   // The element type is spelled out because the pointers have different classes, from which a
   // braced list could not deduce a common one.
   for (Ostra::ManagedObject* object : std::initializer_list<Ostra::ManagedObject*>{
            root.Get(), vmFolder.Get(), hostFolder.Get(), datastoreFolder.Get(), hostSystem.Get(),
            pool.Get(), compute.Get(), datacenter.Get()}) {
      server->RegisterObject(object);
   }
   Pelion::Ref<Tovan::ServiceInstanceContent> content(new Tovan::ServiceInstanceContent());
   content->SetRootFolder(root->GetMoRef());
   content->SetPropertyCollector(collector->GetMoRef());
   content->SetSessionManager(sessionManager->GetMoRef());
   content->SetPerfManager(perf->GetMoRef());
   content->SetTaskManager(taskManager->GetMoRef());
   Pelion::Ref<Tovan::AboutInfo> about(new Tovan::AboutInfo());
   about->SetName("kovd-standin");
   about->SetVersion(host.productVersion);
   about->SetBuild(host.productBuild);
   about->SetProductLineId(host.productLineId);
   about->SetApiVersion(host.apiVersion);
   content->SetAbout(about.Get());
   Pelion::Ref<Tovan::InternalServiceInstanceContent> internal(
       new Tovan::InternalServiceInstanceContent());
   // Fills `internal` and gives the host its configuration, so it has to run before the instance
   // that publishes them is registered.
   BuildManagers(hostSystem.Get(), internal.Get());
   Pelion::Ref<ServiceInstanceImpl> instance(
       new ServiceInstanceImpl(content.Get(), internal.Get()));
   server->RegisterObject(instance.Get());
}

// Turns a datastore path into a file path. For "[ds1] web/web.vmx" the bracket closes at index 4,
// the name is the three characters from index 1, and with the URL /vol/ds1 the result is
// /vol/ds1/web/web.vmx. It is empty when the brackets are missing, the datastore is unknown or a
// part is "..", so callers must test for that. Whether the file exists is not checked.
std::string Standin::ResolvePath(const std::string& datastorePath) {
   const size_t close = datastorePath.find(']');
   if (datastorePath.empty() || datastorePath[0] != '[' || close == std::string::npos) {
      return "";
   }
   DatastoreImpl* store = FindDatastore(datastorePath.substr(1, close - 1));
   if (store == nullptr) {
      return "";
   }
   std::string rest = datastorePath.substr(close + 1);
   // Drops the spaces after the bracket. If nothing but spaces follows, the search gives npos and
   // the whole rest is erased.
   rest.erase(0, rest.find_first_not_of(' '));
   // The caller names a file of the datastore: a path that climbs out of it names none.
   for (const auto& part : std::filesystem::path(rest)) {
      if (part == "..") {
         return "";
      }
   }
   return store->GetUrl() + "/" + rest;
}

// The reverse of ResolvePath, for absolute paths: /vol/ds1/web/web.vmx becomes "[ds1]
// web/web.vmx". A path that is relative, or below no datastore, comes back unchanged.
std::string Standin::AsDatastorePath(const std::string& path) {
   if (path.empty() || path[0] != '/') {
      return path;
   }
   std::lock_guard<std::mutex> hold(datastoreLock);
   for (const auto& [id, store] : datastores) {
      const std::string& url = store->GetUrl();
      // The slash must follow the URL directly, or /vol/ds10/a would count as lying in /vol/ds1.
      // The length test also demands at least one character after that slash.
      if (!url.empty() && path.size() > url.size() + 1 && path.compare(0, url.size(), url) == 0 &&
          path[url.size()] == '/') {
         std::string name;
         store->GetName(name);
         return "[" + name + "] " + path.substr(url.size() + 1);
      }
   }
   return path;
}

// Writes the configuration file if it is missing, makes the VM and enters it everywhere it is
// listed. A constructor that rejects the entry throws std::invalid_argument, which RegisterVmFile
// and AddDescribedVm catch; by then the VM is in neither the map nor the tree.
Pelion::Ref<VirtualMachineImpl> Standin::AddVm(const VmEntry& entry) {
   const std::string file = ResolvePath(entry.cfgPath);
   // An existing file is left as it is, since it may hold the state of a VM being taken over.
   if (!file.empty() && !std::filesystem::exists(file)) {
      std::error_code ignored;
      std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ignored);
      std::ofstream(file, std::ios::trunc) << WriteVmEntry(entry);
   }
   std::string id;
   {
      // The number is taken under the lock, but the VM is constructed outside it: vmLock is not
      // recursive, so a constructor that led back to FindVm would deadlock. A number used by a
      // failed construction is not given out again.
      std::lock_guard<std::mutex> hold(vmLock);
      id = "vm-" + std::to_string(++lastVm);
   }
   Pelion::Ref<VirtualMachineImpl> vm(new VirtualMachineImpl(id, entry, vmHost));
   {
      std::lock_guard<std::mutex> hold(vmLock);
      vms[id] = vm;
   }
   // Registered before the folder, host and pool list it, so a client that follows a new reference
   // finds its object.
   server->RegisterObject(vm.Get());
   vmFolder->AddChild(vm->GetMoRef());
   hostSystem->AddVm(vm->GetMoRef());
   pool->AddVm(vm->GetMoRef());
   return vm;
}

Pelion::Ref<Ostra::MethodFault> Standin::RegisterVm(const std::string& requested,
                                                    const Pelion::Optional<std::string>& name,
                                                    Pelion::Ref<Ostra::MoRef>& vm) {
   // Agents name a VM by its file's path: the host knows it by its datastore path.
   const std::string path = AsDatastorePath(requested);
   Pelion::Ref<Ostra::MethodFault> fault = RegisterVmFile(path, name, vm);
   // Failures are recorded as well, under the fault's type name.
   operations->Record("register", path, fault ? fault->GetDataType()->GetName() : "ok");
   return fault;
}

Pelion::Ref<Ostra::MethodFault> Standin::RegisterVmFile(const std::string& path,
                                                        const Pelion::Optional<std::string>& name,
                                                        Pelion::Ref<Ostra::MoRef>& vm) {
   // FindVm also compares ids and names, but a path in brackets normally meets a configuration
   // path here.
   if (FindVm(path)) {
      Pelion::Ref<Tovan::Fault::AlreadyExists> fault(new Tovan::Fault::AlreadyExists());
      fault->SetName(path);
      return fault;
   }
   const std::string file = ResolvePath(path);
   VmEntry entry;
   // A missing, oversized or unreadable file all end as NotFound for the caller; the log alone
   // tells which it was.
   try {
      std::error_code error;
      // On failure file_size returns the largest uintmax_t, so a missing file already exceeds the
      // limit of 1048576 bytes. The size is tested before the file is read into memory.
      if (file.empty() || std::filesystem::file_size(file, error) > kLargestVmFile || error) {
         throw std::invalid_argument("no configuration file of at most " +
                                     std::to_string(kLargestVmFile) + " bytes");
      }
      std::ifstream in(file);
      std::stringstream text;
      text << in.rdbuf();
      entry = ReadVmEntry(text.str());
   } catch (const std::exception& e) {
      Pelion::Service::Log(Pelion::Service::GetDefaultLogger(), Pelion::Service::kLogError,
                           "cannot register %1: %2", path, e.what());
      return Pelion::Ref<Ostra::MethodFault>(new Tovan::Fault::NotFound());
   }
   // The path the VM was asked for by replaces the one written in the file, so that later lookups
   // by this path find it.
   entry.cfgPath = path;
   // A file still marked running was left by a host that failed: off, but not cleanly.
   entry.cleanPowerOff = !entry.poweredOn;
   // Cleared only after cleanPowerOff was derived from it: a file that says powered on gives a VM
   // that is off with cleanPowerOff false.
   entry.poweredOn = false;
   // A given name applies to the new VM but is not written here, as AddVm keeps an existing file.
   if (name.IsSet()) {
      entry.name = *name;
   }
   try {
      vm = AddVm(entry)->GetMoRef();
   } catch (const std::invalid_argument&) {
      return Pelion::Ref<Ostra::MethodFault>(new Tovan::Fault::NotFound());
   }
   return nullptr;
}

// Finds the VM by the configuration path in `config`. A null config, missing files or an unset
// path lead to the same NotFound fault as an unknown VM.
int64_t Standin::OverheadOf(Tovan::Vm::ConfigInfo* config) {
   Pelion::Ref<VirtualMachineImpl> vm;
   if (config != nullptr && config->GetFiles() != nullptr &&
       config->GetFiles()->GetVmPathName().IsSet()) {
      vm = FindVm(*config->GetFiles()->GetVmPathName());
   }
   if (!vm) {
      Pelion::Ref<Tovan::Fault::NotFound> fault(new Tovan::Fault::NotFound());
      fault->Throw();
   }
   return vm->GetOverhead();
}

// The return value says whether the VM exists, and `accessible` is set only then. It reflects the
// datastore's state and not whether the file is there; a path without brackets or with an unknown
// datastore counts as inaccessible.
bool Standin::VmFileAccessible(const std::string& vmId, bool& accessible) {
   Pelion::Ref<VirtualMachineImpl> vm = FindVm(vmId);
   if (!vm) {
      return false;
   }
   const std::string& path = vm->GetCfgPath();
   const size_t close = path.find(']');
   DatastoreImpl* store =
       close != std::string::npos ? FindDatastore(path.substr(1, close - 1)) : nullptr;
   accessible = store != nullptr && store->IsAccessible();
   return true;
}

// Registers the host's managers and publishes their references. Those behind an Offers test are
// neither made nor referenced when the description leaves them out, so a client sees their fields
// unset.
void Standin::BuildManagers(HostSystemImpl* hostSystem,
                            Tovan::InternalServiceInstanceContent* internal) {
   Pelion::Ref<Tovan::Host::ConfigManager> config(new Tovan::Host::ConfigManager());
   // The reference it returns is a temporary that lives to the end of the calling statement, long
   // enough for the setter that receives the raw pointer.
   auto serve = [this](Ostra::ManagedObject* object) {
      server->RegisterObject(object);
      return Pelion::Ref<Ostra::MoRef>(object->GetMoRef());
   };
   if (host.Offers("firewall")) {
      config->SetFirewallSystem(
          serve(new FirewallSystemImpl(host.rulesets, options.hostFile)).Get());
   }
   config->SetFirmwareSystem(serve(new FirmwareSystemImpl()).Get());
   config->SetServiceSystem(
       serve(new PlainManager<Tovan::Host::ServiceSystem>("serviceSystem")).Get());
   config->SetDatastoreSystem(
       serve(new DatastoreSystemImpl([this](const std::string& vmId, bool& accessible) {
          return VmFileAccessible(vmId, accessible);
       })).Get());
   config->SetMemoryManager(
       serve(new PlainManager<Tovan::Host::MemoryManagerSystem>("memoryManagerSystem")).Get());
   if (host.Offers("networkSystem")) {
      config->SetNetworkSystem(serve(new NetworkSystemImpl(host.ipRoute)).Get());
   }
   // Stays null when the description does not offer it, and SetConfig is then given null.
   Pelion::Ref<Tovan::Host::InternalConfigManager> internalConfig;
   if (host.Offers("internalConfig")) {
      internalConfig = new Tovan::Host::InternalConfigManager();
      internalConfig->SetSystemDebugManager(
          serve(new PlainManager<Tovan::Host::SystemDebugManager>("systemDebugManager")).Get());
   }
   hostSystem->SetConfig(config.Get(), internalConfig.Get());
   if (host.Offers("ft")) {
      internal->SetFtManager(serve(new FaultToleranceManagerImpl(tasks.get())).Get());
   }
   if (host.Offers("dvs")) {
      internal->SetHostDvsManager(serve(new HostDvsManagerImpl()).Get());
   }
   if (host.Offers("metadata")) {
      // A list taken at this moment, from the datastores described at the start.
      std::vector<MetadataManagerImpl::Store> stores;
      for (const auto& [id, store] : datastores) {
         std::string name;
         store->GetName(name);
         stores.push_back({id, name, store->GetUrl()});
      }
      internal->SetVmMetadataManager(serve(new MetadataManagerImpl(stores)).Get());
   }
   // Called whether or not a proxy is offered, because it also sets sdkSpec, which
   // StartSdkListener needs for a "tcp" endpoint.
   Pelion::Ref<Tovan::ProxyService::EndpointSpec> sdk = SdkEndpoint();
   if (host.Offers("proxy")) {
      proxy = new ProxyServiceImpl(sdk.Get(), host.proxyHttpPort);
      internal->SetProxyService(serve(proxy.Get()).Get());
      // Without a proxy this stays null, and MakeAdapter then adds no handler for "/kel".
      kelForward = new ProxyForward("/kel", proxy.Get());
   }
}

// Describes where the local "/sdk" service listens. A setting other than "tcp" or "pipe" gives
// null, and StartSdkListener opens nothing for it either.
Pelion::Ref<Tovan::ProxyService::EndpointSpec> Standin::SdkEndpoint() {
   if (host.sdkEndpoint == "tcp") {
      Pelion::Ref<Tovan::ProxyService::LocalServiceSpec> spec(
          new Tovan::ProxyService::LocalServiceSpec());
      spec->SetServerNamespace("/sdk");
      spec->SetAccessMode("httpOnly");
      // Its port is set when the listener serves, before the main listener opens.
      sdkSpec = spec;
      return spec;
   }
   if (host.sdkEndpoint == "pipe") {
      Pelion::Ref<Tovan::ProxyService::NamedPipeServiceSpec> spec(
          new Tovan::ProxyService::NamedPipeServiceSpec());
      spec->SetServerNamespace("/sdk");
      spec->SetPipeName(SdkPipePath());
      return spec;
   }
   return nullptr;
}

// The one source of this path, so the endpoint that is announced and the socket that is opened
// agree.
std::string Standin::SdkPipePath() const {
   return options.stateDir + "/sdk.sock";
}

void Standin::StartSdkListener() {
   if (host.sdkEndpoint == "tcp") {
      // The port is chosen once and kept, so after Stop and Resume the service is still found
      // where its endpoint said.
      if (sdkPort == 0) {
         sdkPort = FreeLoopbackPort(options.address);
         sdkSpec->SetPort(sdkPort);
      }
      Pelion::Ref<Pelion::System::TCPServerSocket> tcp;
      Pelion::System::GetSystemFactory()->CreateTCPServerSocket(tcp);
      tcp->Bind(options.address, sdkPort);
      sdkAdapter = MakeAdapter(tcp.Get());
   } else if (host.sdkEndpoint == "pipe") {
      // Removes the socket file of an earlier run, since a Unix socket cannot be bound to a path
      // that exists.
      unlink(SdkPipePath().c_str());
      Pelion::Ref<Pelion::System::NamedPipeServer> pipe;
      Pelion::System::GetSystemFactory()->CreateLocalServerSocket(SdkPipePath(), 0, pipe);
      sdkAdapter = MakeAdapter(pipe.Get());
   }
}

// Both listeners are made here and share the server, the configuration and the session pool, so a
// session belongs to the same pool whichever listener it came through.
Pelion::Ref<Ostra::SoapAdapter> Standin::MakeAdapter(Pelion::System::ServerSocket* socket,
                                                     Pelion::Http::RequestHandler* kel) {
   Pelion::Service::Logger* logger = Pelion::Service::GetDefaultLogger();
   const std::string documentRoot = options.stateDir + "/docs";
   Pelion::Ref<Ostra::SoapAdapter> made;
   Ostra::CreateSoapAdapter(logger, server.Get(), socket, &documentRoot, config.Get(),
                            sessions.Get(), made);
   for (const char* name : kVersions) {
      // Index 13 is the last of the 14 entries and gets the value 2, the others 1. A version added
      // to the table needs this index changed if it is to be the default.
      made->AddVersion(Ostra::GetVersion(name), name == kVersions[13] ? 2 : 1, logger);
   }
   // Added before Start, so no request can arrive while the handler is missing.
   if (kel != nullptr) {
      made->AddRequestHandler("/kel", kel);
   }
   made->Start();
   return made;
}

void Standin::StartListener() {
   Pelion::Ref<Pelion::Crypto::PrivateKey> key;
   // Key and certificate are read each time the listener is made, so a Resume after a Stop uses
   // the files as they are then.
   Pelion::Crypto::ReadPrivateKeyFile(options.keyFile, "", key);
   Pelion::Ref<Pelion::Crypto::Certificate> cert;
   Pelion::Crypto::ReadCertificateFile(options.certFile, "", cert);
   Pelion::Ref<Pelion::Crypto::KeyStore> keyStore;
   Pelion::Crypto::CreateKeyStore(key.Get(), cert.Get(), {}, keyStore);
   Pelion::Ref<Pelion::Ssl::SSLContext> context;
   Pelion::Ssl::CreateSSLContext(keyStore.Get(), true, context);

   Pelion::Ref<Pelion::System::TCPServerSocket> plain;
   Pelion::System::GetSystemFactory()->CreateTCPServerSocket(plain);
   // The main port is bound before the local listener opens, so a port already in use ends the
   // start early.
   plain->Bind(options.address, options.port);
   Pelion::Ref<Pelion::System::ServerSocket> socket;
   context->CreateSSLServerSocket(plain.Get(), socket);
   StartSdkListener();
   adapter = MakeAdapter(socket.Get(), kelForward.Get());
}

// Can be called repeatedly: a listener that is already gone is skipped. Setting the pointer to
// null is also what tells Resume to make new ones.
void Standin::Stop() {
   for (Pelion::Ref<Ostra::SoapAdapter>* serving : {&adapter, &sdkAdapter}) {
      if (*serving) {
         (*serving)->Stop();
         *serving = nullptr;
      }
   }
}

// Undoes both a hang and a stop. The hang is lifted in either case; listeners are made only when
// none is running.
void Standin::Resume() {
   server->SetHanging(false);
   if (!adapter) {
      // The listeners are made on a pool thread; the control socket's is none.
      Pelion::System::ThreadPool* pool = Pelion::System::GetProcessThreadPool();
      // The thread counts as a pool thread just while it makes the listeners, so it is delisted on
      // the throwing path too.
      pool->EnlistThread();
      try {
         StartListener();
      } catch (...) {
         pool->DelistThread();
         throw;
      }
      pool->DelistThread();
   }
}

// Makes clients see a restarted service while process, listeners and VMs go on: faults, logins,
// tickets and tasks are forgotten and the sessions expire.
void Standin::Restart() {
   server->ForgetFaults();
   sessionManager->Forget();
   tasks->Forget();
   // Adds 1801 seconds, or 1801000000 microseconds, so even a session used a moment ago is past
   // the 1800 second limit. Repeated restarts add up.
   sessionClockOffsetUs += static_cast<uint64_t>(kSessionTimeoutSeconds + 1) * 1000000;
   // A lookup sweeps the sessions that timed out, and their collectors with them.
   Pelion::Ref<Pelion::Session> none;
   sessions->FindSession("", none);
}

// The key may be an id, a name or a configuration path, and the first VM that fits is returned.
// The reference keeps it alive after the lock is released. The caller must not hold vmLock.
Pelion::Ref<VirtualMachineImpl> Standin::FindVm(const std::string& key) {
   std::lock_guard<std::mutex> hold(vmLock);
   for (const auto& vm : vms) {
      std::string name;
      vm.second->GetName(name);
      if (vm.first == key || name == key || vm.second->GetCfgPath() == key) {
         return vm.second;
      }
   }
   return nullptr;
}

// Returns a plain pointer that is used after the lock is released. It relies on entries staying in
// the map; erasing one would leave it dangling.
DatastoreImpl* Standin::FindDatastore(const std::string& nameOrId) {
   std::lock_guard<std::mutex> hold(datastoreLock);
   for (const auto& store : datastores) {
      std::string name;
      store.second->GetName(name);
      if (store.first == nameOrId || name == nameOrId) {
         return store.second.Get();
      }
   }
   return nullptr;
}

// The answer is an error text, empty on success. The directory and the name are checked before
// anything is created, so a refusal changes nothing.
std::string Standin::AddDatastore(const DatastoreEntry& entry) {
   std::error_code error;
   if (!std::filesystem::is_directory(entry.url, error)) {
      return "no directory " + entry.url;
   }
   // Done before datastoreLock is taken below, because FindDatastore takes the same non-recursive
   // lock.
   if (FindDatastore(entry.name) != nullptr) {
      return "datastore " + entry.name + " exists";
   }
   Pelion::Ref<DatastoreImpl> store;
   {
      std::lock_guard<std::mutex> hold(datastoreLock);
      store = new DatastoreImpl("datastore-" + std::to_string(datastores.size() + 1), entry,
                                hostSystem->GetMoRef());
      datastores[store->GetId()] = store;
   }
   // Registered before the folder, datacenter, compute resource and host list it, so the new
   // reference leads to an object from the start.
   server->RegisterObject(store.Get());
   datastoreFolder->AddChild(store->GetMoRef());
   datacenter->AddDatastore(store->GetMoRef());
   compute->AddDatastore(store->GetMoRef());
   hostSystem->AddDatastore(store->GetMoRef());
   return "";
}

std::string Standin::AddDescribedVm(const std::string& json) {
   VmEntry entry;
   try {
      entry = ReadVmEntry(json);
   } catch (const std::exception& e) {
      return std::string("no VM entry: ") + e.what();
   }
   // Just the datastore and the form of the path are checked; AddVm creates a missing file itself.
   if (ResolvePath(entry.cfgPath).empty()) {
      return "no datastore file " + entry.cfgPath;
   }
   // Path and name are both looked up, since FindVm accepts either and two VMs sharing one could
   // not be told apart by it.
   if (FindVm(entry.cfgPath) || FindVm(entry.name)) {
      return "VM " + entry.name + " exists";
   }
   try {
      AddVm(entry);
   } catch (const std::invalid_argument& e) {
      return e.what();
   }
   return "";
}

} // namespace KovdStandin
