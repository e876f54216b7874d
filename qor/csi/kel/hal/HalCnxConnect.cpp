// The connect: the local ticket, the logins, the direct endpoint behind the proxy, the walk of
// the service content and the agent's own endpoints in the proxy.
#include "gen/ServiceVersionDiscovery.h"
#include "gen/tovan/ProxyService/EndpointSpec.h"
#include "gen/tovan/ProxyService/NamedPipeServiceSpec.h"
#include "gen/tovan/SessionManager/LocalTicket.h"
#include "gen/tovan/UserSession.h"
#include "gen/tovan/host/InternalConfigManager.h"
#include "ostra/nalva/fault/SecurityError.h"
#include "pelion/core/Reader.h"
#include "pelion/core/ScopeExitGuard.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/system/AddressMutex.h"
#include "qor/common/QorConfig.h"
#include "qor/common/QorLocker.h"
#include "qor/common/QorVersions.h"
#include "qor/csi/kel/hal/HalCnxState.h"

#include <cstring>

using HalCnxState::LogAt;
using HalCnxState::Text;
using Pelion::Ref;
using namespace Pelion::Service;

namespace {

constexpr int32_t kTicketBytes = 512;

// A reference the walk needs: missing, the host agent cannot be worked with.
Ostra::MoRef* Required(Ostra::MoRef* reference, const char* what) {
   if (reference == nullptr) {
      throw Pelion::NotFoundException(std::string("no ") + what);
   }
   return reference;
}

Ostra::MoRef* First(Ostra::DataArray<Ostra::MoRef>* list, const char* what) {
   if (list == nullptr || list->GetLength() == 0) {
      throw Pelion::NotFoundException(std::string("empty ") + what);
   }
   return list->Get(0);
}

} // namespace

bool HalCnx::AcquireLocalTicket(Tovan::SessionManager* sessionManager, std::string& userName,
                                std::string& password) {
   try {
      Ref<Tovan::SessionManager::LocalTicket> ticket;
      sessionManager->AcquireLocalTicket(userName, ticket);
      Ref<Pelion::Reader> reader;
      Pelion::System::GetSystemFactory()->CreateFileReader(ticket->GetPasswordFilePath(), reader);
      char buffer[kTicketBytes];
      int32_t filled = 0;
      while (filled < kTicketBytes) {
         const int32_t got = reader->Read(buffer + filled, kTicketBytes - filled);
         if (got <= 0) {
            break;
         }
         filled += got;
      }
      reader->Close();
      if (filled == 0) {
         LogAt(kLogError, "[HalCnx] Empty ticket file: %1", ticket->GetPasswordFilePath());
         return false;
      }
      password.assign(buffer, static_cast<size_t>(filled));
      // The one-time password leaves no copy on the stack.
      volatile char* wipe = buffer;
      for (int32_t i = 0; i < kTicketBytes; ++i) {
         wipe[i] = 0;
      }
      userName = ticket->GetUserName();
      return true;
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "[HalCnx] Failed to get a local ticket for %1: %2", userName, e);
      return false;
   }
}

void HalCnx::Login(Ostra::StubAdapter* adapter, Tovan::ServiceInstanceContent* content,
                   std::string& userName, const std::string& password) {
   Ref<Tovan::SessionManager> sessions;
   MakeStub(adapter, Required(content->GetSessionManager(), "session manager")->GetId(), sessions);
   Ref<Tovan::UserSession> session;
   sessions->Login(userName, password, Pelion::Optional<std::string>(""), session);
   if (session && !session->GetUserName().empty()) {
      userName = session->GetUserName();
   }
}

bool HalCnx::GetSdkServiceSpec(KelClientAdapter* adapter, Ref<Pelion::Http::ConnectionSpec>& out) {
   out = nullptr;
   if (GetNegotiatedVersion() == nullptr) {
      return false;
   }
   try {
      Ref<Tovan::ServiceInstance> instance;
      MakeStub(adapter, "ServiceInstance", instance);
      Ref<Tovan::InternalServiceInstanceContent> internal;
      instance->RetrieveInternalContent(internal);
      Ref<Tovan::ProxyService> proxy;
      MakeStub(adapter, Required(internal->GetProxyService(), "proxy service")->GetId(), proxy);
      Ref<Ostra::DataArray<Tovan::ProxyService::EndpointSpec>> endpoints;
      proxy->GetEndpointList(endpoints);
      for (size_t i = 0; endpoints && i < endpoints->GetLength(); ++i) {
         Tovan::ProxyService::EndpointSpec* endpoint = endpoints->Get(i);
         if (endpoint->GetServerNamespace() != "/sdk") {
            continue;
         }
         if (auto* pipe = dynamic_cast<Tovan::ProxyService::NamedPipeServiceSpec*>(endpoint)) {
            out = new Pelion::Http::NamedPipeConnectionSpecImpl(pipe->GetPipeName());
            return true;
         }
         if (auto* local = dynamic_cast<Tovan::ProxyService::LocalServiceSpec*>(endpoint)) {
            out = new Pelion::Http::TCPConnectionSpecImpl("localhost", local->GetPort());
            return true;
         }
         LogAt(kLogError, "[HalCnx] kovd tovan service has unsupported service spec");
         return false;
      }
      LogAt(kLogError, "[HalCnx] Couldn't find sdk service");
      return false;
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "[HalCnx] Failed to retrieve sdk service spec: %1", e);
      return false;
   }
}

bool HalCnx::ConnectAndLogin() {
   Ref<KelClientAdapter> adapter;
   if (!CreateStubAdapter(nullptr, adapter)) {
      return false;
   }
   std::string userName = kQordServerUser;
   std::string password;
   Ref<Tovan::ServiceInstanceContent> content;
   try {
      Ref<Tovan::ServiceInstance> instance;
      MakeStub(adapter.Get(), "ServiceInstance", instance);
      instance->RetrieveServiceContent(content);
      Ref<Tovan::SessionManager> sessions;
      MakeStub(adapter.Get(), Required(content->GetSessionManager(), "session manager")->GetId(),
               sessions);
      LogAt(kLogVerbose, "[HalCnx] Logging in with local ticket for %1", userName);
      if (!AcquireLocalTicket(sessions.Get(), userName, password)) {
         return false;
      }
      if (QorConfig::GetBool(true, "kel.KovdCnxBypassProxy")) {
         Login(adapter.Get(), content.Get(), userName, password);
         Ref<Pelion::Http::ConnectionSpec> direct;
         GetSdkServiceSpec(adapter.Get(), direct);
         sessions->Logout();
         userName = kQordServerUser;
         const Ref<KelClientAdapter> proxied = adapter;
         if (!CreateStubAdapter(direct.Get(), adapter)) {
            return false;
         }
         // Replaced by a direct one (without a direct endpoint it stays), the proxied adapter
         // takes the ticket and ends: nothing else holds it, and its pings would go on for ever.
         Pelion::ScopeExitGuard endProxied([proxied, replaced = adapter != proxied] {
            if (replaced) {
               proxied->Shutdown();
            }
         });
         if (!AcquireLocalTicket(sessions.Get(), userName, password)) {
            return false;
         }
      }
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "[HalCnx] Connection error %1", e);
      return false;
   }
   Login(adapter.Get(), content.Get(), userName, password);
   return RetrieveServiceObjects();
}

namespace {

// Fills `objects` from the host agent; false (logged) when the walk stops early.
bool WalkServiceObjects(HalCnx::ServiceObjects& objects) {
   HalCnxState::State& state = HalCnxState::Get();
   try {
      HalCnx::MakeStub("ServiceInstance", objects.serviceInstance);
      LogAt(kLogVerbose, "Found service instance %1", Text(objects.serviceInstance->GetMoRef()));
      objects.serviceInstance->RetrieveServiceContent(objects.serviceContent);
      LogAt(kLogVerbose, "Retrieved service content");
      objects.serviceInstance->RetrieveInternalContent(objects.internalContent);
      LogAt(kLogVerbose, "Retrieved internal service content");
      Tovan::ServiceInstanceContent* content = objects.serviceContent.Get();
      Tovan::InternalServiceInstanceContent* internal = objects.internalContent.Get();
      if (content == nullptr || internal == nullptr) {
         throw Pelion::NotFoundException("no service content");
      }
      HalCnx::MakeStub(Required(content->GetSessionManager(), "session manager")->GetId(),
                       objects.sessionManager);
      LogAt(kLogVerbose, "Found session manager %1", Text(content->GetSessionManager()));
      HalCnx::MakeStub(Required(content->GetPerfManager(), "perf manager")->GetId(),
                       objects.perfManager);
      LogAt(kLogVerbose, "Found perf manager %1", Text(content->GetPerfManager()));
      Ref<Tovan::Folder> root;
      HalCnx::MakeStub(Required(content->GetRootFolder(), "root folder")->GetId(), root);
      LogAt(kLogVerbose, "Found root folder %1", Text(content->GetRootFolder()));
      Ref<Ostra::DataArray<Ostra::MoRef>> children;
      root->GetChildEntity(children);
      Ostra::MoRef* datacenter = First(children.Get(), "root folder");
      HalCnx::MakeStub(datacenter->GetId(), objects.datacenter);
      LogAt(kLogVerbose, "Found data center %1", Text(datacenter));
      Ref<Ostra::MoRef> vmFolder;
      objects.datacenter->GetVmFolder(vmFolder);
      HalCnx::MakeStub(Required(vmFolder.Get(), "vm folder")->GetId(), objects.vmFolder);
      LogAt(kLogVerbose, "Found vm folder %1", Text(vmFolder.Get()));
      Ref<Ostra::MoRef> hostFolderRef;
      objects.datacenter->GetHostFolder(hostFolderRef);
      Ref<Tovan::Folder> hostFolder;
      HalCnx::MakeStub(Required(hostFolderRef.Get(), "host folder")->GetId(), hostFolder);
      LogAt(kLogVerbose, "Found host folder %1", Text(hostFolderRef.Get()));
      hostFolder->GetChildEntity(children);
      Ostra::MoRef* compute = First(children.Get(), "host folder");
      HalCnx::MakeStub(compute->GetId(), objects.computeResource);
      LogAt(kLogVerbose, "Found compute resource %1", Text(compute));
      Ref<Ostra::MoRef> pool;
      objects.computeResource->GetResourcePool(pool);
      HalCnx::MakeStub(Required(pool.Get(), "resource pool")->GetId(), objects.resourcePool);
      LogAt(kLogVerbose, "Found resource pool %1", Text(pool.Get()));
      Ref<Ostra::DataArray<Ostra::MoRef>> hosts;
      objects.computeResource->GetHost(hosts);
      Ostra::MoRef* host = First(hosts.Get(), "compute resource host list");
      HalCnx::MakeStub(host->GetId(), objects.hostSystem);
      LogAt(kLogVerbose, "Found host system %1", Text(host));
      objects.hostSystem->GetConfigManager(objects.configManager);
      LogAt(kLogVerbose, "Retrieved config manager");
      Tovan::Host::ConfigManager* config = objects.configManager.Get();
      if (config == nullptr) {
         throw Pelion::NotFoundException("no config manager");
      }
      if (config->GetFirewallSystem() != nullptr) {
         LogAt(kLogVerbose, "Found firewall system");
         HalCnx::MakeStub(config->GetFirewallSystem()->GetId(), objects.firewallSystem);
      }
      if (config->GetFirmwareSystem() != nullptr) {
         LogAt(kLogVerbose, "Found firmware system");
         HalCnx::MakeStub(config->GetFirmwareSystem()->GetId(), objects.firmwareSystem);
      }
      if (config->GetServiceSystem() != nullptr) {
         LogAt(kLogVerbose, "Found service system");
         HalCnx::MakeStub(config->GetServiceSystem()->GetId(), objects.serviceSystem);
      }
      if (config->GetDatastoreSystem() != nullptr) {
         LogAt(kLogVerbose, "Found datastore system");
         HalCnx::MakeStub(config->GetDatastoreSystem()->GetId(), objects.datastoreSystem);
      }
      HalCnx::MakeStub(Required(config->GetMemoryManager(), "memory manager")->GetId(),
                       objects.memoryManager);
      LogAt(kLogVerbose, "Found memory manager system %1", Text(config->GetMemoryManager()));

      Ostra::Version* version = HalCnx::GetNegotiatedVersion();
      // No version is "UNKNOWN", which no version name is compatible with; the version
      // lookup would refuse it.
      Ref<Tovan::Host::InternalConfigManager> internalConfig;
      if (version != nullptr &&
          Ostra::IsVersionCompatible(kQordTovanVersion5, version->GetName())) {
         objects.hostSystem->RetrieveInternalConfigManager(internalConfig);
      }
      if (internalConfig) {
         LogAt(kLogVerbose, "Retrieved internal config manager");
         if (internalConfig->GetSystemDebugManager() != nullptr) {
            LogAt(kLogVerbose, "Set SystemDebugManager");
            HalCnx::MakeStub(internalConfig->GetSystemDebugManager()->GetId(),
                             objects.systemDebugManager);
         } else {
            LogAt(kLogVerbose, "Failed to retrieve SystemDebugManager");
         }
      } else {
         LogAt(kLogVerbose, "Failed to retrieve internal config manager");
      }
      if (!objects.systemDebugManager) {
         LogAt(kLogVerbose, "No system debug manager found.");
      }
      if (content->GetServiceManager() != nullptr) {
         HalCnx::MakeStub(content->GetServiceManager()->GetId(), objects.serviceManager);
         LogAt(kLogVerbose, "Found service manager %1", Text(content->GetServiceManager()));
      } else {
         objects.serviceManager = nullptr;
         LogAt(kLogVerbose, "No service manager found.");
      }
      if (internal->GetFtManager() != nullptr) {
         HalCnx::MakeStub(internal->GetFtManager()->GetId(), objects.ftManager);
         LogAt(kLogVerbose, "[HalCnx] Retrieved fault tolerant manager");
      } else {
         objects.ftManager = nullptr;
         LogAt(kLogVerbose, "No fault tolerant manager found.");
      }
      {
         Pelion::System::NativeMutex* held = Pelion::System::LockAddressMutex(&state.aboutInfo);
         state.aboutInfo = content->GetAbout();
         Pelion::System::UnlockAddressMutex(held);
      }
      if (content->GetAbout() == nullptr) {
         LogAt(kLogWarning, "No product information found.");
      }
      if (internal->GetHostDvsManager() != nullptr) {
         HalCnx::MakeStub(internal->GetHostDvsManager()->GetId(), objects.hostDvsManager);
         LogAt(kLogVerbose, "[HalCnx] Retrieved Host Dvs manager");
      } else {
         objects.hostDvsManager = nullptr;
         LogAt(kLogVerbose, "No Host Dvs manager found.");
      }
      if (internal->GetProxyService() != nullptr) {
         HalCnx::MakeStub(internal->GetProxyService()->GetId(), objects.proxyService);
         LogAt(kLogVerbose, "[HalCnx] Retrieved proxy service");
         Pelion::Optional<int> port;
         objects.proxyService->GetHttpPort(port);
         if (port.IsSet()) {
            state.httpProxyPort = port.GetValue();
         }
         LogAt(kLogVerbose, "[HalCnx] Http proxy port: %1", state.httpProxyPort.load());
      } else {
         LogAt(kLogVerbose, "No proxy service found");
      }
      if (internal->GetVmMetadataManager() != nullptr) {
         HalCnx::MakeStub(internal->GetVmMetadataManager()->GetId(), objects.vmMetadataManager);
         LogAt(kLogVerbose, "[HalCnx] Retrieved Vm Metadata manager");
      }
   } catch (const Ostra::Fault::SecurityError::Exception&) {
      LogAt(kLogError, "Kel credentials are insufficient to control this host");
      return false;
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "Kel unable to communicate with this host: %1", e);
      return false;
   }
   return true;
}

} // namespace

bool HalCnx::RetrieveServiceObjects() {
   // Readers see the walk's references at once; a walk that stops early leaves what it found.
   ServiceObjects objects = Objects();
   const bool complete = WalkServiceObjects(objects);
   SetObjects(objects);
   return complete;
}

void HalCnx::UpdateProxyEndpoints(Tovan::ProxyService* proxy) {
   HalCnxState::State& state = HalCnxState::Get();
   if (!state.endpointMaker) {
      return;
   }
   std::vector<Ref<Tovan::ProxyService::LocalServiceSpec>> wanted = state.endpointMaker();
   std::vector<bool> found(wanted.size(), false);
   Ref<Ostra::DataArray<Tovan::ProxyService::EndpointSpec>> endpoints;
   proxy->GetEndpointList(endpoints);
   for (size_t i = 0; endpoints && i < endpoints->GetLength(); ++i) {
      Tovan::ProxyService::EndpointSpec* entry = endpoints->Get(i);
      for (size_t w = 0; w < wanted.size(); ++w) {
         if (entry->GetServerNamespace() != wanted[w]->GetServerNamespace()) {
            continue;
         }
         found[w] = true;
         if (!entry->IsEqual(wanted[w].Get(), false)) {
            LogAt(kLogVerbose, "[HalCnx] Updating proxy endpoint for %1",
                  entry->GetServerNamespace());
            proxy->RemoveEndpoint(entry);
            proxy->AddEndpoint(wanted[w].Get());
         }
      }
   }
   for (size_t w = 0; w < wanted.size(); ++w) {
      if (!found[w]) {
         proxy->AddEndpoint(wanted[w].Get());
      }
   }
}
