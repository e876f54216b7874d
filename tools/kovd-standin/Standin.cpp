// Assembles the stand-in's objects and its listener.
#include "tools/kovd-standin/Standin.h"

#include "ostra/CheckedCast.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/Version.h"
#include "ostra/property/PropertyCollectorFactory.h"
#include "ostra/property/StandardCollectorGraph.h"
#include "pelion/crypto/Certificate.h"
#include "pelion/crypto/KeyStore.h"
#include "pelion/crypto/PrivateKey.h"
#include "pelion/main/Logger.h"
#include "pelion/net/TCPServerSocket.h"
#include "pelion/ssl/SSLContext.h"
#include "pelion/system/SystemFactory.h"
#include "tools/kovd-standin/ServiceInstanceImpl.h"
#include "tools/kovd-standin/VersionsDocument.h"

#include <chrono>

namespace KovdStandin {
namespace {

// The management API's versions, each enabled; the newest is its namespace's default.
const char* const kVersions[] = {
    "tovan.version.version1",  "tovan.version.version2", "tovan.version.version3",
    "tovan.version.version4",  "tovan.version.version5", "tovan.version.version6",
    "tovan.version.version7",  "tovan.version.version8", "tovan.version.version9",
    "tovan.version.version10", "tovan.version.stable",   "tovan.version.unstable",
    "tovan.version.legacy",    "tovan.version.version11"};

constexpr int64_t kSessionTimeoutSeconds = 1800;

uint64_t MonotonicUs() {
   return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count());
}

} // namespace

Standin::Standin(const Options& options, const HostDescription& host)
    : options(options), host(host) {
   Pelion::Service::CreateScratchConfig(config);
   sessions = new Pelion::SessionPoolImpl(kSessionTimeoutSeconds, 1000,
                                          [this] { return MonotonicUs() + sessionClockOffsetUs; });
}

Standin::~Standin() {
   control.reset();
   Stop();
}

void Standin::Start() {
   std::string document;
   if (!MakeVersionsDocument(host.apiVersion, document)) {
      throw std::invalid_argument("unknown apiVersion " + host.apiVersion);
   }
   WriteVersionsDocument(options.stateDir + "/docs", document);
   std::lock_guard<std::mutex> hold(commandLock);
   BuildObjects();
   StartListener();
   control = std::make_unique<ControlSocket>(options.stateDir + "/control",
                                             [this](const std::string& line) {
                                                std::lock_guard<std::mutex> hold(commandLock);
                                                return Command(line);
                                             });
}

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
   Pelion::Ref<PerformanceManagerImpl> perf(new PerformanceManagerImpl());
   server->RegisterObject(perf.Get());
   Pelion::Ref<TaskManagerImpl> taskManager(new TaskManagerImpl());
   server->RegisterObject(taskManager.Get());
   tasks = std::make_unique<Tasks>(server.Get(), taskManager.Get());

   Pelion::Ref<RootFolderImpl> root(new RootFolderImpl());
   Pelion::Ref<FolderImpl> vmFolder(new FolderImpl("ha-folder-vm", "vm"));
   Pelion::Ref<FolderImpl> hostFolder(new FolderImpl("ha-folder-host", "host"));
   Pelion::Ref<FolderImpl> datastoreFolder(new FolderImpl("ha-folder-datastore", "datastore"));
   Pelion::Ref<Ostra::MoRef> hostRef = Ostra::MoRef::Create(
       Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<Tovan::HostSystem>()),
       "ha-host");
   References datastoreRefs;
   int index = 0;
   for (const DatastoreEntry& entry : host.datastores) {
      Pelion::Ref<DatastoreImpl> store(
          new DatastoreImpl("datastore-" + std::to_string(++index), entry, hostRef.Get()));
      datastores[store->GetId()] = store;
      datastoreRefs.emplace_back(store->GetMoRef());
      server->RegisterObject(store.Get());
   }
   datastoreFolder->SetChildren(datastoreRefs);
   Pelion::Ref<HostSystemImpl> hostSystem(new HostSystemImpl(host.hostName, datastoreRefs));
   Pelion::Ref<ResourcePoolImpl> pool(new ResourcePoolImpl(host.poolName));
   Pelion::Ref<ComputeResourceImpl> compute(new ComputeResourceImpl(
       host.hostName, pool->GetMoRef(), hostSystem->GetMoRef(), datastoreRefs));
   Pelion::Ref<DatacenterImpl> datacenter(new DatacenterImpl(
       vmFolder->GetMoRef(), hostFolder->GetMoRef(), datastoreFolder->GetMoRef(), datastoreRefs));
   root->SetChildren({Pelion::Ref<Ostra::MoRef>(datacenter->GetMoRef())});
   hostFolder->SetChildren({Pelion::Ref<Ostra::MoRef>(compute->GetMoRef())});
   index = 0;
   for (const VmEntry& entry : host.vms) {
      Pelion::Ref<VirtualMachineImpl> vm(new VirtualMachineImpl(
          "vm-" + std::to_string(++index), entry, hostSystem->GetMoRef(), tasks.get()));
      vms[vm->GetId()] = vm;
      vmFolder->AddChild(vm->GetMoRef());
      hostSystem->AddVm(vm->GetMoRef());
      pool->AddVm(vm->GetMoRef());
      server->RegisterObject(vm.Get());
   }
   for (Ostra::ManagedObject* object : std::initializer_list<Ostra::ManagedObject*>{
            root.Get(), vmFolder.Get(), hostFolder.Get(), datastoreFolder.Get(), hostSystem.Get(),
            pool.Get(), compute.Get(), datacenter.Get()}) {
      server->RegisterObject(object);
   }
   Pelion::Ref<ServiceInstanceImpl> instance(
       new ServiceInstanceImpl(root->GetMoRef(), collector->GetMoRef(), sessionManager->GetMoRef(),
                               perf->GetMoRef(), taskManager->GetMoRef()));
   server->RegisterObject(instance.Get());
}

void Standin::StartListener() {
   Pelion::Ref<Pelion::Crypto::PrivateKey> key;
   Pelion::Crypto::ReadPrivateKeyFile(options.keyFile, "", key);
   Pelion::Ref<Pelion::Crypto::Certificate> cert;
   Pelion::Crypto::ReadCertificateFile(options.certFile, "", cert);
   Pelion::Ref<Pelion::Crypto::KeyStore> keyStore;
   Pelion::Crypto::CreateKeyStore(key.Get(), cert.Get(), {}, keyStore);
   Pelion::Ref<Pelion::Ssl::SSLContext> context;
   Pelion::Ssl::CreateSSLContext(keyStore.Get(), true, context);

   Pelion::Ref<Pelion::System::TCPServerSocket> plain;
   Pelion::System::GetSystemFactory()->CreateTCPServerSocket(plain);
   plain->Bind(options.address, options.port);
   Pelion::Ref<Pelion::System::ServerSocket> socket;
   context->CreateSSLServerSocket(plain.Get(), socket);
   Pelion::Service::Logger* logger = Pelion::Service::GetDefaultLogger();
   const std::string documentRoot = options.stateDir + "/docs";
   Ostra::CreateSoapAdapter(logger, server.Get(), socket.Get(), &documentRoot, config.Get(),
                            sessions.Get(), adapter);
   for (const char* name : kVersions) {
      adapter->AddVersion(Ostra::GetVersion(name), name == kVersions[13] ? 2 : 1, logger);
   }
   adapter->Start();
}

void Standin::Stop() {
   if (adapter) {
      adapter->Stop();
      adapter = nullptr;
   }
}

void Standin::Restart() {
   sessionManager->Forget();
   tasks->Forget();
   sessionClockOffsetUs += static_cast<uint64_t>(kSessionTimeoutSeconds + 1) * 1000000;
   // A lookup sweeps the sessions that timed out, and their collectors with them.
   Pelion::Ref<Pelion::Session> none;
   sessions->FindSession("", none);
}

VirtualMachineImpl* Standin::FindVm(const std::string& nameOrId) {
   for (const auto& vm : vms) {
      std::string name;
      vm.second->GetName(name);
      if (vm.first == nameOrId || name == nameOrId) {
         return vm.second.Get();
      }
   }
   return nullptr;
}

DatastoreImpl* Standin::FindDatastore(const std::string& nameOrId) {
   for (const auto& store : datastores) {
      std::string name;
      store.second->GetName(name);
      if (store.first == nameOrId || name == nameOrId) {
         return store.second.Get();
      }
   }
   return nullptr;
}

} // namespace KovdStandin
