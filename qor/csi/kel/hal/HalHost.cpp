// The host proxy's operations: each one fetches the connection's current stub and calls the
// host agent through it.
#include "qor/csi/kel/hal/HalHost.h"

#include "gen/tovan/VirtualMachine.h"
#include "gen/tovan/fault/AlreadyExists.h"
#include "gen/tovan/fault/DvsFault.h"
#include "ostra/CheckedCast.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/nalva/fault/ManagedObjectNotFound.h"
#include "ostra/nalva/fault/NotSupported.h"
#include "qor/common/QorVersions.h"
#include "qor/csi/kel/hal/HalProxyAccess.h"

using Pelion::Ref;
using namespace Pelion::Service;

namespace {

const char* const kRegisterVmTag = "[HalHost::RegisterVmAsync]";

[[noreturn]] void ThrowPoolNotFound(Ostra::MoRef* pool) {
   Ref<Ostra::Fault::ManagedObjectNotFound> fault(new Ostra::Fault::ManagedObjectNotFound());
   fault->SetObj(pool);
   throw Ostra::Fault::ManagedObjectNotFound::Exception(fault.Get());
}

} // namespace

void HalHost::GetConfigManager(Ref<Tovan::Host::ConfigManager>& out) {
   out = HalCnx::Objects().configManager;
   if (!out) {
      HalProxyAccess::ThrowHostCommunication();
   }
}

void HalHost::StartSecondaryOnRemoteHost(const std::string& primaryVmId,
                                         const std::string& secondaryCfgPath, Ostra::MoRef* host,
                                         int32_t port, const std::string& sslThumbprint,
                                         Ref<Ostra::MoRef>& task) {
   Ref<Tovan::Host::FaultToleranceManager> manager = HalCnx::Objects().ftManager;
   if (!manager) {
      HalProxyAccess::ThrowHostCommunication();
   }
   Ref<Ostra::MoRef> primary = Ostra::MoRef::Create(
       Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<Tovan::VirtualMachine>()),
       primaryVmId);
   const int wirePort = port;
   manager->StartSecondaryOnRemoteHost(primary.Get(), secondaryCfgPath, host, wirePort,
                                       Pelion::Optional<std::string>(sslThumbprint), task);
}

void HalHost::UpdateSslThumbprintInfo(Tovan::Host::SslThumbprintInfo* info,
                                      const std::string& operation) {
   Ref<Tovan::HostSystem> host;
   HalProxyAccess::GetHostSystemStub(host);
   if (HalProxyAccess::IsHostAgentVersionAtLeast(kQordTovanVersion5)) {
      host->UpdateSslThumbprintInfo(info, operation);
   }
}

void HalHost::RegisterVmAsync(const std::string& path, const Pelion::Optional<std::string>& name,
                              Ostra::MoRef* pool, Ref<Ostra::MoRef>& task) {
   HalProxyAccess::LogAt(kLogVerbose, "[KelHalHost::RegisterVmAsync] Invoking registerVm on kovd");
   if (!HalCnx::IsKovdConnected()) {
      HalProxyAccess::LogAt(kLogError, "%1 Not connected to kovd", kRegisterVmTag);
      HalProxyAccess::ThrowHostCommunication();
   }
   const HalCnx::ServiceObjects objects = HalCnx::Objects();
   Ref<Tovan::ComputeResource> computeResource = objects.computeResource;
   if (!computeResource) {
      HalProxyAccess::LogAt(kLogError, "%1 Compute resource is null. Not connected to kovd",
                            kRegisterVmTag);
      HalProxyAccess::ThrowHostCommunication();
   }
   const std::string poolText = pool != nullptr ? pool->ToString() : std::string("NULL");
   Ref<Ostra::MoRef> rootPool;
   computeResource->GetResourcePool(rootPool);
   if (!rootPool) {
      HalProxyAccess::LogAt(kLogError, "%1 Unable to lookup respool %2 on host", kRegisterVmTag,
                            poolText);
      ThrowPoolNotFound(pool);
   }
   Ref<Tovan::HostSystem> hostSystem = objects.hostSystem;
   Ostra::MoRef* hostRef = hostSystem ? hostSystem->GetMoRef() : nullptr;
   if (hostRef == nullptr) {
      HalProxyAccess::LogAt(kLogError, "%1 Unable to get host %2", kRegisterVmTag, poolText);
      ThrowPoolNotFound(pool);
   }
   Ref<Tovan::Folder> vmFolder = objects.vmFolder;
   if (!vmFolder) {
      HalProxyAccess::ThrowHostCommunication();
   }
   vmFolder->RegisterVm(path, name, false, rootPool.Get(), hostRef, task);
}

void HalHost::LoadDVPort(const std::string& switchUuid, const std::string& portKey,
                         const std::string& location) {
   HalProxyAccess::LogAt(kLogVerbose,
                         "[HalHost::LoadDVPort] Loading port [%1] on dvs [%2] at location [%3]",
                         portKey, switchUuid, location);
   Ref<Tovan::Dvs::HostDvsManager> manager = HalCnx::Objects().hostDvsManager;
   if (!manager) {
      HalProxyAccess::LogAt(kLogError, "Cannot find DvsManager on host");
      Ref<Tovan::Fault::DvsFault> fault(new Tovan::Fault::DvsFault());
      throw Tovan::Fault::DvsFault::Exception(fault.Get());
   }
   try {
      manager->LoadDVPort(switchUuid, portKey, location);
   } catch (const Tovan::Fault::AlreadyExists::Exception&) {
      HalProxyAccess::LogAt(
          kLogVerbose,
          "[HalHost::LoadDVPort]: Port data for port [%1] on dvs [%2] at [%3] is already loaded",
          portKey, switchUuid, location);
   }
}

void HalHost::SyncConfiguration() {
   Ref<Tovan::Host::FirmwareSystem> firmware = HalCnx::Objects().firmwareSystem;
   if (!firmware) {
      return;
   }
   firmware->SyncConfiguration();
   HalProxyAccess::LogAt(kLogInfo, "Configuration sync has been requested");
}

void HalHost::GetSystemResources(Ref<Tovan::Host::SystemResourceInfo>& out) {
   Ref<Tovan::HostSystem> host;
   HalProxyAccess::GetHostSystemStub(host);
   host->GetSystemResources(out);
}

void HalHost::UpdateSystemResources(Tovan::Host::SystemResourceInfo* info) {
   Ref<Tovan::HostSystem> host;
   HalProxyAccess::GetHostSystemStub(host);
   host->UpdateSystemResources(info);
}

int64_t HalHost::QueryMemoryOverhead(Tovan::Vm::ConfigInfo* vmConfigInfo) {
   Ref<Tovan::HostSystem> host;
   HalProxyAccess::GetHostSystemStub(host);
   long long overhead = 0;
   host->QueryOverheadEx(vmConfigInfo, overhead);
   return overhead;
}

void HalHost::RequireNetworkSystem() {
   if (!networkSystem) {
      Ref<Ostra::Fault::NotSupported> fault(new Ostra::Fault::NotSupported());
      throw Ostra::Fault::NotSupported::Exception(fault.Get());
   }
}
