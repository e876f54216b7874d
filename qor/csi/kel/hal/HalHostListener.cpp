// The host proxy as a listener: its filter of host paths by API version, the cached
// capability, and each batch handed whole to the inventory's host monitor.
#include "gen/nalva/query/PropertyCollector/Change.h"
#include "gen/tovan/HostSystem.h"
#include "ostra/property/PropertyPathSchema.h"
#include "qor/common/QorVersions.h"
#include "qor/csi/kel/hal/HalHost.h"
#include "qor/csi/kel/hal/HalInstance.h"
#include "qor/csi/kel/hal/HalProxyAccess.h"

#include <mutex>

using Pelion::Ref;
using namespace Pelion::Service;
using HostPath = Ostra::PropertyPathSchema<Tovan::HostSystem>;

namespace {

struct HostPathGroup {
   // Empty: always.
   const char* gate;
   std::vector<HostPath> paths;
};

// Made on first use, once the types exist.
const std::vector<HostPathGroup>& HostPathGroups() {
   static const std::vector<HostPathGroup>* groups = new std::vector<HostPathGroup>{
       {"",
        {HostPath("capability"), HostPath("summary.config.product.version"),
         HostPath("runtime.inMaintenanceMode")}},
       {kQordTovanVersion5, {HostPath("config.network"), HostPath("config.network.proxySwitch")}},
       {kQordTovanVersion7,
        {HostPath("capability.maxHostSupportedVcpus"), HostPath("capability.maxHostRunningVms")}},
       {kQordTovanVersion9,
        {HostPath("runtime.kessaRuntimeInfo.membershipList"),
         HostPath("runtime.GlintResourceRuntimeInfo"),
         HostPath("runtime.kessaRuntimeInfo.accessGenNo"),
         HostPath("config.network.opaqueNetwork")}},
       {kQordTovanVersion10,
        {HostPath("runtime.networkRuntimeInfo.networkResourceRuntime.pnicResourceInfo")}}};
   return *groups;
}

const HostPath& CapabilityPath() {
   return HostPathGroups().front().paths.front();
}

struct HostMonitorTarget {
   std::mutex lock;
   Ref<Csi::HalMonitor> monitor;
};

HostMonitorTarget& HostMonitor() {
   static HostMonitorTarget* target = new HostMonitorTarget();
   return *target;
}

} // namespace

HalHost::HalHost() : networkSystem(new HalNetworkSystem()), configNode(new HalConfigNode()) {}

HalHost::~HalHost() = default;

Ref<HalHost> HalHost::GetInstance() {
   return HalInstance<HalHost>::Get();
}

void HalHost::SetMonitor(Ref<Csi::HalMonitor> monitor) {
   std::lock_guard<std::mutex> hold(HostMonitor().lock);
   HostMonitor().monitor = std::move(monitor);
}

void HalHost::GetFilterSpec(Ref<Ostra::Core::PropertyCollector::FilterSpec>& out) {
   std::vector<Ostra::PropertyPath> paths;
   for (const HostPathGroup& group : HostPathGroups()) {
      if (*group.gate != '\0' && !HalProxyAccess::IsHostAgentVersionAtLeast(group.gate)) {
         continue;
      }
      for (const HostPath& path : group.paths) {
         paths.push_back(path.Path());
      }
   }
   HalProxyAccess::FilterShape shape;
   shape.skip = false;
   shape.selectSet = HalProxyAccess::FilterShape::SelectSet::kEmpty;
   shape.watchedType = "HostSystem";
   Ref<Tovan::HostSystem> host = HalCnx::Objects().hostSystem;
   HalProxyAccess::BuildFilterSpec(host.Get(), shape, paths, out);
}

void HalHost::ProcessUpdates(
    Ref<Ostra::DataArray<Ostra::Core::PropertyCollector::ObjectUpdate>> objectSet) {
   for (size_t i = 0; objectSet && i < objectSet->GetLength(); ++i) {
      Ostra::Core::PropertyCollector::ObjectUpdate* update = objectSet->Get(i);
      Ostra::DataArray<Ostra::Core::PropertyCollector::Change>* changes =
          update != nullptr ? update->GetChangeSet() : nullptr;
      for (size_t j = 0; changes != nullptr && j < changes->GetLength(); ++j) {
         Ostra::Core::PropertyCollector::Change* change = changes->Get(j);
         if (change == nullptr || !CapabilityPath().Matches(change->GetName())) {
            continue;
         }
         Ostra::Any* value = change->GetVal();
         auto* made = dynamic_cast<Tovan::Host::Capability*>(value);
         if (value != nullptr && made == nullptr) {
            // The last good value stays.
            HalProxyAccess::LogAt(kLogError, "[HalHost] Ignoring a capability that is no host "
                                             "capability");
            continue;
         }
         Ref<Tovan::Host::Capability> replaced(made);
         std::lock_guard<std::mutex> hold(capabilityLock);
         std::swap(capability, replaced);
      }
   }
   Ref<Csi::HalMonitor> monitor;
   {
      std::lock_guard<std::mutex> hold(HostMonitor().lock);
      monitor = HostMonitor().monitor;
   }
   if (monitor) {
      monitor->Notify(objectSet);
   }
}

void HalHost::GetCapability(Ref<Tovan::Host::Capability>& out) {
   std::lock_guard<std::mutex> hold(capabilityLock);
   out = capability;
}
