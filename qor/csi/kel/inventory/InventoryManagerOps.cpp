// The host-agent operations that run on the caller's thread.
#include "gen/ServiceVersionDiscovery.h"
#include "gen/tovan/HostSystem.h"
#include "gen/tovan/fault/CannotAccessVmComponent.h"
#include "ostra/CheckedCast.h"
#include "ostra/ManagedObjectType.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/hal/HalCnx.h"
#include "qor/csi/kel/inventory/HostAgentOperationSupport.h"

namespace Csi::Inventory {
namespace {

std::string NegotiatedHostAgentVersion() {
   Ostra::Version* version = HalCnx::GetNegotiatedVersion();
   return version != nullptr ? version->GetName() : std::string("UNKNOWN");
}

Pelion::Ref<Ostra::MoRef> HostSystemRef(const std::string& host) {
   return Ostra::MoRef::Create(
       Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<Tovan::HostSystem>()), host);
}

} // namespace

void InventoryManagerImpl::PowerOnVm(const std::string& vmId, Pelion::Ref<Ostra::MoRef>& task) {
   const std::string moId = LocalVmMoIdOrThrow(*this, vmId);
   RequireHalVm()->PowerOnAsync(moId, task);
}

void InventoryManagerImpl::CreateScreenshot(const std::string& vmId,
                                            Pelion::Ref<Ostra::MoRef>& task) {
   if (!IsHostComponentHealthyForVm(kLocalHostId, vmId)) {
      Pelion::Ref<Tovan::Fault::CannotAccessVmComponent> fault(
          new Tovan::Fault::CannotAccessVmComponent());
      throw Tovan::Fault::CannotAccessVmComponent::Exception(fault.Get());
   }
   const std::string moId = LocalVmMoIdOrThrow(*this, vmId);
   RequireHalVm()->CreateScreenshotAsync(moId, task);
}

void InventoryManagerImpl::ReconfigureVm(const std::string& vmId,
                                         const Pelion::Ref<Tovan::Vm::ConfigSpec>& spec,
                                         Pelion::Ref<Ostra::MoRef>& task) {
   const std::string moId = LocalVmMoIdOrThrow(*this, vmId);
   RequireHalVm()->ReconfigureAsync(moId, spec, task);
}

void InventoryManagerImpl::RegisterVm(const std::string& cfgPath,
                                      const Pelion::Optional<std::string>& name,
                                      Pelion::Ref<Ostra::MoRef>& task) {
   RequireHalHost()->RegisterVmAsync(cfgPath, name, nullptr, task);
}

void InventoryManagerImpl::AnswerVmQuestion(const std::string& vmId, const std::string& questionId,
                                            const std::string& answer) {
   const std::string moId = LocalVmMoIdOrThrow(*this, vmId);
   RequireHalVm()->AnswerQuestion(moId, questionId, answer);
}

bool InventoryManagerImpl::ConfigureFirewall(bool open, int32_t tcpPort, int32_t udpPort) {
   return HalCnx::ConfigureFirewall(open, tcpPort, udpPort);
}

void InventoryManagerImpl::StartSecondary(const std::string& primaryVmId,
                                          const std::string& secondaryCfgPath,
                                          const std::string& host, int32_t port,
                                          const std::string& sslThumbprint,
                                          Pelion::Ref<Ostra::MoRef>& task) {
   RequireHalHost()->StartSecondaryOnRemoteHost(
       primaryVmId, secondaryCfgPath, HostSystemRef(host).Get(), port, sslThumbprint, task);
}

void InventoryManagerImpl::UpdateSslThumbprintInfo(Tovan::Host::SslThumbprintInfo* info,
                                                   const std::string& action) {
   RequireHalHost()->UpdateSslThumbprintInfo(info, action);
}

bool InventoryManagerImpl::IsHostAgentVersion(const std::string& version) {
   return NegotiatedHostAgentVersion() == version;
}

bool InventoryManagerImpl::IsHostAgentVersionCompatible(const std::string& version) {
   // A name the version map does not hold ("UNKNOWN" among them) is compatible with nothing
   // but itself.
   try {
      return Ostra::IsVersionCompatible(version, NegotiatedHostAgentVersion());
   } catch (const Pelion::Exception&) {
      return false;
   }
}

void InventoryManagerImpl::ReloadVm(const std::string& vmId) {
   const std::string moId = LocalVmMoIdOrThrow(*this, vmId);
   RequireHalVm()->Reload(moId);
}

void InventoryManagerImpl::LoadDVPort(const std::string& switchUuid, const std::string& portKey,
                                      const std::string& location) {
   RequireHalHost()->LoadDVPort(switchUuid, portKey, location);
}

void InventoryManagerImpl::GetVmConfig(const std::string& vmId,
                                       Pelion::Ref<Tovan::Vm::ConfigInfo>& out) {
   const std::string moId = LocalVmMoIdOrThrow(*this, vmId);
   RequireHalVm()->GetConfig(moId, out);
}

} // namespace Csi::Inventory
