// The connection's state, its adapter cache, the stub makers and the login check.
#include "qor/csi/kel/hal/HalCnx.h"

#include "gen/ServiceVersionDiscovery.h"
#include "gen/tovan/UserSession.h"
#include "ostra/nalva/fault/HostCommunication.h"
#include "ostra/nalva/fault/HostNotReachable.h"
#include "ostra/soapClient/SoapStubAdapter.h"
#include "pelion/http/SSLConnectionSpec.h"
#include "pelion/http/UserAgent.h"
#include "pelion/system/AddressMutex.h"
#include "qor/common/QorCommon.h"
#include "qor/common/QorLocker.h"
#include "qor/common/QorLoggers.h"
#include "qor/common/QorResultFilter.h"
#include "qor/common/QorVersions.h"
#include "qor/csi/kel/hal/HalCnxState.h"

using HalCnxState::LogAt;
using Pelion::Ref;
using namespace Pelion::Service;

namespace HalCnxState {

State& Get() {
   static State* state = new State();
   return *state;
}

Pelion::Service::Logger* Logger() {
   return QorGetModuleLogger("HalCnx");
}

std::string Text(Ostra::MoRef* reference) {
   return reference != nullptr ? reference->ToString() : std::string();
}

} // namespace HalCnxState

namespace {

const char* const kServicePath = "/sdk/tovanService";

Ref<Pelion::Http::ConnectionSpec> TemporarySpec(const std::string& host, int32_t port) {
   return new Pelion::Http::SSLConnectionSpecImpl(
       new Pelion::Http::TCPConnectionSpecImpl(host, port), Qord_GetClientSSLContext().Get(), host,
       Qord_GetClientCertificateString());
}

Ref<KelClientAdapter> Wrap(Ostra::SoapStubAdapter* inner) {
   return new KelClientAdapter(inner, inner->GetServerGuid());
}

// Adapters end with Shutdown: the wrapper refuses Close, and forwards Shutdown to the SOAP
// adapter, which closes on it.
void EndAdapter(const Ref<KelClientAdapter>& adapter) {
   if (adapter) {
      adapter->Shutdown();
   }
}

} // namespace

HalCnx::HalCnx() {
   HalCnxState::State& state = HalCnxState::Get();
   Ref<HalTaskPublisher> made;
   if (state.publisherMaker) {
      made = state.publisherMaker();
   }
   {
      QorLocker hold(*state.listenerLock);
      state.publisher = made;
   }
   HalCnxState::Logger();
   CreateKovdMonitor();
}

bool HalCnx::GetStubAdapter(Ref<KelClientAdapter>& out) {
   HalCnxState::State& state = HalCnxState::Get();
   QorLocker hold(*state.connectLock);
   out = state.stubAdapter;
   return static_cast<bool>(out);
}

void HalCnx::RequireAdapter(Ref<KelClientAdapter>& out) {
   if (!GetStubAdapter(out)) {
      Ref<Ostra::Fault::HostNotReachable> fault(new Ostra::Fault::HostNotReachable());
      throw Ostra::Fault::HostNotReachable::Exception(fault.Get());
   }
}

void HalCnx::MakeStubOfType(Ostra::ManagedObjectType* type, Ostra::StubAdapter* adapter,
                            const std::string& id, Ref<Ostra::ManagedObject>& out) {
   Ref<Ostra::MoRef> reference = Ostra::MoRef::Create(type, id);
   type->CreateStub(reference.Get(), adapter, nullptr, out);
   if (!out) {
      Ref<Ostra::Fault::HostCommunication> fault(new Ostra::Fault::HostCommunication());
      throw Ostra::Fault::HostCommunication::Exception(fault.Get());
   }
}

bool HalCnx::CreateStubAdapter(Pelion::Http::ConnectionSpec* given, Ref<KelClientAdapter>& out) {
   HalCnxState::State& state = HalCnxState::Get();
   Ref<Pelion::Http::ConnectionSpec> spec(given);
   if (!spec) {
      std::string host;
      int32_t port = 0;
      Ref<KelClientAdapter> old;
      {
         QorLocker hold(*state.connectLock);
         if (state.adapterHost == state.hostName && state.adapterPort == state.connectionPort &&
             state.stubAdapter) {
            out = state.stubAdapter;
            return true;
         }
         old = state.stubAdapter;
         state.stubAdapter = nullptr;
         state.adapterHost = host = state.hostName;
         state.adapterPort = port = state.connectionPort;
      }
      EndAdapter(old);
      LogAt(kLogVerbose, "[HalCnx] Creating temporary connect spec: %1:%2", host, port);
      spec = TemporarySpec(host, port);
   }
   Ref<Pelion::Http::UserAgent> client;
   Pelion::Http::CreateUserAgent(spec.Get(), client);
   Ostra::Version* version = nullptr;
   try {
      version =
          Ostra::DiscoverVersion(client.Get(), Ostra::GetVersion(Qord_GetDefaultTovanVersion()));
      QorLocker hold(*state.connectLock);
      state.negotiatedVersion = version;
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "[HalCnx] Failed to discover version: %1", e);
      return false;
   }
   if (version == nullptr) {
      LogAt(kLogWarning, "[HalCnx] Could not resolve version for connecting to kovd");
      return false;
   }
   Ref<Ostra::ResultFilter> filter;
   if (version->GetName() != kQordTovanVersionLegacy) {
      filter = QorResultFilter::Get();
   }
   QorLocker hold(*state.connectLock);
   LogAt(kLogVerbose, "[HalCnx] Connecting to kovd with version %1", version->GetName());
   Ref<Ostra::SoapStubAdapter> inner;
   Ostra::CreateSoapStubAdapter(client.Get(), kServicePath, version, GetDefaultLogger(),
                                filter.Get(), Ostra::SoapStubAdapterDurations(), inner);
   state.stubAdapter = Wrap(inner.Get());
   out = state.stubAdapter;
   return true;
}

bool HalCnx::Authenticate(std::string& userName, const std::string& password, int32_t port,
                          bool& isAdministrator) {
   HalCnxState::State& state = HalCnxState::Get();
   isAdministrator = false;
   std::string host;
   {
      QorLocker hold(*state.connectLock);
      host = state.hostName;
   }
   Ref<Pelion::Http::UserAgent> client;
   Pelion::Http::CreateUserAgent(TemporarySpec(host, port).Get(), client);
   // A check of a few calls: no pings of its own, which the close would have to cut short.
   Ostra::SoapStubAdapterDurations durations;
   durations.pingIntervalUs = -1;
   Ref<Ostra::SoapStubAdapter> inner;
   Ostra::CreateSoapStubAdapter(client.Get(), kServicePath, Ostra::GetVersion(kQordTovanVersion5),
                                GetDefaultLogger(), nullptr, durations, inner);
   // Unwrapped, so that a refused certificate reaches the caller as itself.
   Ref<Ostra::SoapStubAdapter> adapter = inner;
   try {
      Ref<Tovan::ServiceInstance> instance;
      MakeStub(adapter.Get(), "ServiceInstance", instance);
      Ref<Tovan::ServiceInstanceContent> content;
      instance->RetrieveServiceContent(content);
      Login(adapter.Get(), content.Get(), userName, password);
      Ref<Tovan::Folder> root;
      MakeStub(adapter.Get(), content->GetRootFolder()->GetId(), root);
      Ref<Ostra::Array<int>> roles;
      root->GetEffectiveRole(roles);
      for (size_t i = 0; roles && i < roles->GetLength(); ++i) {
         if (roles->GetElements()[i] == -1) {
            isAdministrator = true;
         }
      }
      Ref<Tovan::SessionManager> sessions;
      MakeStub(adapter.Get(), content->GetSessionManager()->GetId(), sessions);
      sessions->Logout();
   } catch (const Pelion::Exception&) {
      adapter->Close(nullptr);
      throw;
   }
   adapter->Close(nullptr);
   {
      QorLocker hold(*state.connectLock);
      state.connectionPort = port;
   }
   LogAt(kLogVerbose, "[HalCnx] Authenticate succeeded: userName=%1", userName);
   return true;
}

int32_t HalCnx::GetHttpProxyPort() {
   return HalCnxState::Get().httpProxyPort;
}

void HalCnx::GetAboutInfo(Ref<Tovan::AboutInfo>& out) {
   HalCnxState::State& state = HalCnxState::Get();
   Pelion::System::NativeMutex* held = Pelion::System::LockAddressMutex(&state.aboutInfo);
   out = state.aboutInfo;
   Pelion::System::UnlockAddressMutex(held);
}

HalCnx::ServiceObjects HalCnx::Objects() {
   HalCnxState::State& state = HalCnxState::Get();
   std::lock_guard hold(state.objectsLock);
   return state.objects;
}

void HalCnx::SetObjects(const ServiceObjects& objects) {
   HalCnxState::State& state = HalCnxState::Get();
   std::lock_guard hold(state.objectsLock);
   state.objects = objects;
}

Ostra::Version* HalCnx::GetNegotiatedVersion() {
   HalCnxState::State& state = HalCnxState::Get();
   QorLocker hold(*state.connectLock);
   return state.negotiatedVersion;
}

void HalCnx::CloseConnection() {
   HalCnxState::State& state = HalCnxState::Get();
   EndAdapter(state.stubAdapter);
   state.stubAdapter = nullptr;
   // The resource pool, firewall and service systems stay until the next walk replaces them.
   const ServiceObjects kept = Objects();
   ServiceObjects objects;
   objects.resourcePool = kept.resourcePool;
   objects.firewallSystem = kept.firewallSystem;
   objects.serviceSystem = kept.serviceSystem;
   SetObjects(objects);
   {
      Pelion::System::NativeMutex* held = Pelion::System::LockAddressMutex(&state.aboutInfo);
      state.aboutInfo = nullptr;
      Pelion::System::UnlockAddressMutex(held);
   }
   state.adapterPort = -1;
   state.negotiatedVersion = nullptr;
   state.listenerStarted = false;
   state.loop.End();
   state.fullStateReported = false;
   state.updateVersion.clear();
   state.sentVersion.clear();
}

void HalCnx::SetTaskPublisherMaker(TaskPublisherMaker maker) {
   HalCnxState::Get().publisherMaker = std::move(maker);
}

Ref<HalTaskPublisher> HalCnx::GetTaskPublisher() {
   HalCnxState::State& state = HalCnxState::Get();
   QorLocker hold(*state.listenerLock);
   return state.publisher;
}

void HalCnx::SetProxyEndpointMaker(ProxyEndpointMaker maker) {
   HalCnxState::Get().endpointMaker = std::move(maker);
}

void HalCnx::SetVmProcessWatcherHooks(Pelion::Functor<void> start,
                                      Pelion::Functor<void> hostAgentConnected) {
   HalCnxState::State& state = HalCnxState::Get();
   state.watcherStart = std::move(start);
   state.watcherHostAgentConnected = std::move(hostAgentConnected);
}

void HalCnx::SetConnectionPortForTests(int32_t port) {
   HalCnxState::State& state = HalCnxState::Get();
   QorLocker hold(*state.connectLock);
   state.connectionPort = port;
}
