// The local host's proxy: its filter of host properties, the cached capability, and the host
// operations the agent performs through the host agent.
#pragma once

#include "gen/nalva/query/PropertyCollector/FilterSpec.h"
#include "gen/nalva/query/PropertyCollector/ObjectUpdate.h"
#include "gen/tovan/host/Capability.h"
#include "gen/tovan/host/ConfigManager.h"
#include "gen/tovan/host/NetworkInfo.h"
#include "gen/tovan/host/OpaqueNetworkInfo.h"
#include "gen/tovan/host/OpaqueSwitch.h"
#include "gen/tovan/host/SslThumbprintInfo.h"
#include "gen/tovan/host/SystemResourceInfo.h"
#include "gen/tovan/vm/ConfigInfo.h"
#include "ostra/Array.h"
#include "ostra/MoRef.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Optional.h"
#include "pelion/core/Ref.h"
#include "qor/csi/kel/hal/HalMonitor.h"
#include "qor/csi/kel/hal/HalNetworkSystem.h"
#include "qor/csi/kel/hal/KelHalPropertyListener.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class HalConfigNode : public Pelion::ObjectImpl {};

class HalHost : public virtual KelHalPropertyListener, public Pelion::ObjectImpl {
public:
   HalHost();

   // The instance of the last creation of the Hal objects (null before).
   static Pelion::Ref<HalHost> GetInstance();
   // The inventory's host monitor, set once at its start; every instance uses it.
   static void SetMonitor(Pelion::Ref<Csi::HalMonitor> monitor);

   // HostCommunication without the connection's record.
   void GetConfigManager(Pelion::Ref<Tovan::Host::ConfigManager>& out);
   void StartSecondaryOnRemoteHost(const std::string& primaryVmId,
                                   const std::string& secondaryCfgPath, Ostra::MoRef* host,
                                   int32_t port, const std::string& sslThumbprint,
                                   Pelion::Ref<Ostra::MoRef>& task);

   void ProcessUpdates(Pelion::Ref<Ostra::DataArray<Ostra::Core::PropertyCollector::ObjectUpdate>>
                           objectSet) override;
   void GetFilterSpec(Pelion::Ref<Ostra::Core::PropertyCollector::FilterSpec>& out) override;
   bool WantsPartialUpdates() override { return false; }

   // Nothing before the first gated version.
   void UpdateSslThumbprintInfo(Tovan::Host::SslThumbprintInfo* info, const std::string& operation);
   // Always into the host's root resource pool: `pool` only names the caller's in errors.
   void RegisterVmAsync(const std::string& path, const Pelion::Optional<std::string>& name,
                        Ostra::MoRef* pool, Pelion::Ref<Ostra::MoRef>& task);
   // A port already loaded is no error.
   void LoadDVPort(const std::string& switchUuid, const std::string& portKey,
                   const std::string& location);
   // Nothing without a firmware system.
   void SyncConfiguration();
   void GetSystemResources(Pelion::Ref<Tovan::Host::SystemResourceInfo>& out);
   void UpdateSystemResources(Tovan::Host::SystemResourceInfo* info);

   // Empty until an update carried "capability".
   void GetCapability(Pelion::Ref<Tovan::Host::Capability>& out);
   int64_t QueryMemoryOverhead(Tovan::Vm::ConfigInfo* vmConfigInfo);
   // NotSupported without the network-system proxy.
   void RequireNetworkSystem();
   const Pelion::Ref<HalNetworkSystem>& GetNetworkSystem() const { return networkSystem; }

   // The opaque switch whose NIC zones hold all of the network's (null: none).
   static void FindOpaqueSwitch(const Tovan::Host::NetworkInfo& info, const std::string& networkId,
                                const std::string& networkType,
                                Pelion::Ref<Tovan::Host::OpaqueSwitch>& out);

protected:
   ~HalHost() override;

private:
   // Written by the update loop, read on callers' threads.
   std::mutex capabilityLock;
   Pelion::Ref<Tovan::Host::Capability> capability;
   const Pelion::Ref<HalNetworkSystem> networkSystem;
   const Pelion::Ref<HalConfigNode> configNode;
};
