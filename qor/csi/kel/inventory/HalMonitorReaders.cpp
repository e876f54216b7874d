// The datastore monitor's reader and the host monitor's value decoder.
#include "qor/csi/kel/inventory/HalMonitorReaders.h"

#include "gen/tovan/Datastore.h"
#include "gen/tovan/Datastore/ClusterFsInfo.h"
#include "gen/tovan/Datastore/ClusterFsInfo/Volume.h"
#include "gen/tovan/Datastore/ClusterFsInfo/Volume/Extent.h"
#include "gen/tovan/Datastore/NasInfo.h"
#include "gen/tovan/Datastore/VirtualVolumeInfo.h"
#include "gen/tovan/HostSystem/Runtime/GlintResourceRuntimeInfo.h"
#include "gen/tovan/HostSystem/Runtime/NetworkRuntimeInfo/NetworkResourceRuntime/PnicResourceInfo.h"
#include "gen/tovan/HostSystem/Runtime/NetworkRuntimeInfo/NetworkResourceRuntime/PnicResourceInfo/PlacedVirtualNics.h"
#include "gen/tovan/host/NetworkInfo.h"
#include "gen/tovan/host/NetworkInfo/PhysicalNic.h"
#include "gen/tovan/host/NetworkInfo/ProxySwitch.h"
#include "gen/tovan/host/OpaqueNetworkInfo.h"
#include "gen/tovan/host/OpaqueSwitch.h"
#include "ostra/CheckedCast.h"
#include "qor/csi/kel/hal/HalDatastore.h"
#include "qor/csi/kel/hal/HalHost.h"

namespace Csi::Inventory {
namespace {

using Csi::HalDsMonitor;
using PnicResourceInfo =
    Tovan::HostSystem::Runtime::NetworkRuntimeInfo::NetworkResourceRuntime::PnicResourceInfo;

// Null before the first creation of the Hal objects: no connection to read through.
Pelion::Ref<HalDatastore> DatastoreProxy() {
   return HalDatastore::GetInstance();
}

Pelion::Ref<Ostra::MoRef> DatastoreReference(const std::string& id) {
   return Ostra::MoRef::Create(
       Ostra::CheckedCast<Ostra::ManagedObjectType>(Ostra::GetType<Tovan::Datastore>()), id);
}

template <typename T> const T& ValueAs(const Ostra::Any& value) {
   return *Ostra::CheckedCast<const T>(&value);
}

// An absent array reads as an empty one.
template <typename T> const std::vector<Pelion::Ref<Ostra::Any>>& ElementsOf(T* array) {
   static const std::vector<Pelion::Ref<Ostra::Any>> none;
   return array != nullptr ? array->GetElements() : none;
}

std::vector<std::string> Texts(const Ostra::Array<std::string>* texts) {
   return texts != nullptr ? texts->GetElements() : std::vector<std::string>();
}

} // namespace

bool HalDatastoreReader::GetDatastoreInfo(const std::string& id, HalDsMonitor::DatastoreInfo& out) {
   const Pelion::Ref<HalDatastore> proxy = DatastoreProxy();
   Pelion::Ref<Tovan::Datastore::Info> info;
   if (!proxy || !proxy->GetDatastoreInfo(DatastoreReference(id).Get(), info) || !info) {
      return false;
   }
   out = HalDsMonitor::DatastoreInfo();
   out.url = info->GetUrl();
   if (dynamic_cast<const Tovan::Datastore::NasInfo*>(info.Get()) != nullptr) {
      out.kind = HalDsMonitor::DatastoreInfo::kNas;
   } else if (dynamic_cast<const Tovan::Datastore::VirtualVolumeInfo*>(info.Get()) != nullptr) {
      out.kind = HalDsMonitor::DatastoreInfo::kVirtualVolume;
   } else if (const auto* fs = dynamic_cast<const Tovan::Datastore::ClusterFsInfo*>(info.Get())) {
      out.kind = HalDsMonitor::DatastoreInfo::kClusterFileSystem;
      const Tovan::Datastore::ClusterFsInfo::Volume* volume = fs->GetVolume();
      out.hasVolume = volume != nullptr;
      if (volume != nullptr && volume->GetExtent() != nullptr &&
          volume->GetExtent()->GetLength() > 0) {
         const Tovan::Datastore::ClusterFsInfo::Volume::Extent* extent =
             volume->GetExtent()->Get(0);
         out.hasExtent = extent != nullptr;
         if (extent != nullptr) {
            out.extentDiskName = extent->GetDiskName();
            out.extentPartition = extent->GetPartition();
         }
      }
   }
   return true;
}

bool HalDatastoreReader::GetSummary(const std::string& id,
                                    Pelion::Ref<Tovan::Datastore::Summary>& out) {
   const Pelion::Ref<HalDatastore> proxy = DatastoreProxy();
   return proxy && proxy->GetDatastoreInfo(DatastoreReference(id).Get(), out);
}

bool HalDatastoreReader::GetHostMount(const std::string& id,
                                      Pelion::Ref<Tovan::Datastore::HostMount>& out) {
   const Pelion::Ref<HalDatastore> proxy = DatastoreProxy();
   Pelion::Ref<Tovan::Host::MountInfo> mount;
   if (!proxy || !proxy->GetHostMount(DatastoreReference(id).Get(), mount)) {
      return false;
   }
   out = new Tovan::Datastore::HostMount();
   out->SetMountInfo(mount.Get());
   return true;
}

std::map<std::string, std::string> HalHostValues::PhysicalNics(const Ostra::Any& networkInfo) {
   std::map<std::string, std::string> nics;
   const auto& info = ValueAs<Tovan::Host::NetworkInfo>(networkInfo);
   for (const Pelion::Ref<Ostra::Any>& element : ElementsOf(info.GetPhysicalNic())) {
      const auto& nic = ValueAs<Tovan::Host::NetworkInfo::PhysicalNic>(*element);
      nics[nic.GetKey()] = nic.GetDevice();
   }
   return nics;
}

std::vector<Csi::HalHostMonitor::ProxySwitch>
HalHostValues::ProxySwitches(const Ostra::Any& value) {
   std::vector<Csi::HalHostMonitor::ProxySwitch> switches;
   const auto& array = ValueAs<Ostra::DataArray<Tovan::Host::NetworkInfo::ProxySwitch>>(value);
   for (const Pelion::Ref<Ostra::Any>& element : array.GetElements()) {
      const auto& proxy = ValueAs<Tovan::Host::NetworkInfo::ProxySwitch>(*element);
      switches.push_back({proxy.GetKey(), proxy.GetDvsUuid(),
                          uint32_t(proxy.GetNumPortsAvailable()), Texts(proxy.GetPnic())});
   }
   return switches;
}

std::vector<Csi::HalHostMonitor::OpaqueNetwork>
HalHostValues::OpaqueNetworks(const Ostra::Any& value) {
   std::vector<Csi::HalHostMonitor::OpaqueNetwork> networks;
   const auto& array = ValueAs<Ostra::DataArray<Tovan::Host::OpaqueNetworkInfo>>(value);
   for (const Pelion::Ref<Ostra::Any>& element : array.GetElements()) {
      const auto& network = ValueAs<Tovan::Host::OpaqueNetworkInfo>(*element);
      networks.push_back({network.GetOpaqueNetworkId(), Texts(network.GetPnicZone())});
   }
   return networks;
}

// The monitor names a network by its id alone: the first record of that id gives its type.
std::vector<std::string>
HalHostValues::OpaqueSwitchNicKeys(const Ostra::Any& networkInfo,
                                   const Csi::HalHostMonitor::OpaqueNetwork& network) {
   const auto& info = ValueAs<Tovan::Host::NetworkInfo>(networkInfo);
   for (const Pelion::Ref<Ostra::Any>& element : ElementsOf(info.GetOpaqueNetwork())) {
      const auto& record = ValueAs<Tovan::Host::OpaqueNetworkInfo>(*element);
      if (record.GetOpaqueNetworkId() != network.opaqueNetworkId) {
         continue;
      }
      Pelion::Ref<Tovan::Host::OpaqueSwitch> found;
      HalHost::FindOpaqueSwitch(info, record.GetOpaqueNetworkId(), record.GetOpaqueNetworkType(),
                                found);
      return found ? Texts(found->GetPnic()) : std::vector<std::string>();
   }
   return {};
}

std::vector<Csi::HalHostMonitor::PnicResource>
HalHostValues::PnicResources(const Ostra::Any& value) {
   std::vector<Csi::HalHostMonitor::PnicResource> resources;
   const auto& array = ValueAs<Ostra::DataArray<PnicResourceInfo>>(value);
   for (const Pelion::Ref<Ostra::Any>& element : array.GetElements()) {
      const auto& resource = ValueAs<PnicResourceInfo>(*element);
      Csi::HalHostMonitor::PnicResource made;
      made.pnicDevice = resource.GetPnicDevice();
      if (resource.GetAvailableBandwidthForVMTraffic().IsSet()) {
         made.availableBandwidthForVMTraffic =
             int64_t(resource.GetAvailableBandwidthForVMTraffic().GetValue());
      }
      for (const Pelion::Ref<Ostra::Any>& item : ElementsOf(resource.GetPlacedVirtualNics())) {
         const auto& placed = ValueAs<PnicResourceInfo::PlacedVirtualNics>(*item);
         made.placedVirtualNics.emplace_back(placed.GetVm() != nullptr ? placed.GetVm()->GetId()
                                                                       : std::string(),
                                             placed.GetVnicKey());
      }
      resources.push_back(std::move(made));
   }
   return resources;
}

Pelion::Optional<int64_t> HalHostValues::FreeForVmCache(const Ostra::Any& value) {
   return int64_t(
       ValueAs<Tovan::HostSystem::Runtime::GlintResourceRuntimeInfo>(value).GetFreeForVmCache());
}

} // namespace Csi::Inventory
