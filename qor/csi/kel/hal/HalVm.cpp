// The VM proxy's making, its process-wide holders and paths, and its share of the listener loop.
#include "qor/csi/kel/hal/HalVm.h"

#include "gen/nalva/query/PropertyCollector/Change.h"
#include "gen/nalva/query/PropertyCollector/MissingProperty.h"
#include "gen/nalva/query/PropertyCollector/ObjectUpdate/Kind.h"
#include "ostra/PropertyPath.h"
#include "qor/common/QorConfig.h"
#include "qor/csi/kel/hal/HalHostAgentCollector.h"
#include "qor/csi/kel/hal/HalInstance.h"
#include "qor/csi/kel/hal/HalProxyAccess.h"

#include <mutex>
#include <vector>

namespace {

using Ostra::Core::PropertyCollector;

// Set by the inventory's start while the listener loop may run.
struct HalVmMonitorHolder {
   std::mutex lock;
   Pelion::Ref<Csi::HalMonitor> monitor;
};

HalVmMonitorHolder& VmMonitorHolder() {
   static HalVmMonitorHolder* holder = new HalVmMonitorHolder();
   return *holder;
}

// A VM whose update the cache cannot apply is read again from the host agent at once: left out,
// every later partial update of it would fail too and its mirror would stay stale.
Pelion::Ref<Ostra::PropertyCache> MakeVmCache() {
   Pelion::Ref<Ostra::RemoteCollector> hostAgent;
   Csi::CreateHalHostAgentCollector(hostAgent);
   Pelion::Ref<Ostra::PropertyCache> made;
   Ostra::CreatePropertyCache(true, hostAgent.Get(), made);
   return made;
}

// The update as the cache takes it; null when nothing of it is left for the cache.
Pelion::Ref<PropertyCollector::ObjectUpdate> ForVmCache(PropertyCollector::ObjectUpdate* update) {
   // The per-datastore usage goes to the monitor only: nothing reads it from the cache.
   const Ostra::DataArray<PropertyCollector::Change>* changes = update->GetChangeSet();
   Pelion::Ref<Ostra::DataArray<PropertyCollector::Change>> kept(
       new Ostra::DataArray<PropertyCollector::Change>());
   for (size_t i = 0; i < changes->GetLength(); ++i) {
      PropertyCollector::Change* change = changes->Get(i);
      if (!Ostra::PropertyPath::IsPrefixOf(change->GetName().GetText(),
                                           HalVm::Paths().perDatastoreUsage.Text())) {
         kept->Append(change);
      }
   }
   if (kept->GetLength() == changes->GetLength()) {
      return update;
   }
   const bool missing = update->GetMissingSet()->GetLength() > 0;
   if (kept->GetLength() == 0 &&
       update->GetKind() != PropertyCollector::ObjectUpdate::Kind::leave && !missing) {
      return nullptr;
   }
   Pelion::Ref<PropertyCollector::ObjectUpdate> made(new PropertyCollector::ObjectUpdate());
   made->SetKind(update->GetKind());
   made->SetObj(update->GetObj());
   made->SetChangeSet(kept.Get());
   made->SetMissingSet(update->GetMissingSet());
   return made;
}

} // namespace

HalVm::HalVm() : HalVm(MakeVmCache()) {}

HalVm::HalVm(Pelion::Ref<Ostra::PropertyCache> cache) : cache(std::move(cache)) {
   // Made with the proxy, so that a path the VM type lacks fails its creation.
   Paths();
}

Pelion::Ref<HalVm> HalVm::GetInstance() {
   return HalInstance<HalVm>::Get();
}

void HalVm::SetMonitor(Pelion::Ref<Csi::HalMonitor> monitor) {
   HalVmMonitorHolder& holder = VmMonitorHolder();
   std::lock_guard<std::mutex> hold(holder.lock);
   holder.monitor = std::move(monitor);
}

const HalVmPaths& HalVm::Paths() {
   static const HalVmPaths* paths = new HalVmPaths();
   return *paths;
}

void HalVm::ProcessUpdates(
    Pelion::Ref<Ostra::DataArray<PropertyCollector::ObjectUpdate>> objectSet) {
   Pelion::Ref<Ostra::DataArray<PropertyCollector::ObjectUpdate>> cached(
       new Ostra::DataArray<PropertyCollector::ObjectUpdate>());
   cached->GetElements().reserve(objectSet->GetLength());
   for (size_t i = 0; i < objectSet->GetLength(); ++i) {
      Pelion::Ref<PropertyCollector::ObjectUpdate> update = ForVmCache(objectSet->Get(i));
      if (update) {
         cached->Append(update.Get());
      }
   }
   if (cached->GetLength() > 0) {
      cache->Update(cached.Get());
   }
   Pelion::Ref<Csi::HalMonitor> monitor;
   {
      HalVmMonitorHolder& holder = VmMonitorHolder();
      std::lock_guard<std::mutex> hold(holder.lock);
      monitor = holder.monitor;
   }
   if (monitor) {
      monitor->Notify(objectSet);
   }
}

bool HalVm::WantsPartialUpdates() {
   return HalProxyAccess::IsHostAgentVersionAtLeast("tovan.version.version5") &&
          QorConfig::GetBool(true, "kel.partialVmUpdates");
}

void HalVm::GetFilterSpec(Pelion::Ref<PropertyCollector::FilterSpec>& out) {
   const HalVmPaths& p = Paths();
   std::vector<Ostra::PropertyPath> paths = {
       p.runtime.Path(),           p.config.Path(),
       p.capability.Path(),        p.guestHeartbeatStatus.Path(),
       p.perDatastoreUsage.Path(), p.guest.Path()};
   if (HalProxyAccess::IsHostAgentVersionAtLeast("tovan.version.version6")) {
      paths.push_back(p.appHeartbeatStatus.Path());
   }
   // Newer host agents report the tools' state through the guest record only.
   if (!HalProxyAccess::IsHostAgentVersionAtLeast("tovan.version.version7")) {
      paths.push_back(p.toolsStatus.Path());
   }
   if (HalProxyAccess::IsHostAgentVersionAtLeast("tovan.version.version8")) {
      paths.push_back(p.onlineStandby.Path());
   }
   if (HalProxyAccess::IsHostAgentVersionAtLeast("tovan.version.version9")) {
      paths.push_back(p.appState.Path());
   }
   if (HalProxyAccess::IsHostAgentVersionAtLeast("tovan.version.version10")) {
      paths.push_back(p.guestKernelCrashed.Path());
   }
   HalProxyAccess::FilterShape shape;
   shape.skip = true;
   shape.selectSet = HalProxyAccess::FilterShape::SelectSet::kTraversal;
   shape.traversalName = "children";
   shape.traversalType = "Folder";
   shape.traversalPath = "childEntity";
   shape.watchedType = "VirtualMachine";
   const Pelion::Ref<Tovan::Folder> folder = HalCnx::Objects().vmFolder;
   HalProxyAccess::BuildFilterSpec(folder.Get(), shape, paths, out);
}
