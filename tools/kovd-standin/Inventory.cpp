// The entities of the host's tree.
#include "tools/kovd-standin/Inventory.h"

#include "gen/tovan/AboutInfo.h"
#include "gen/tovan/Datastore/ClusterFsInfo.h"
#include "gen/tovan/Datastore/ClusterFsInfo/Volume.h"
#include "gen/tovan/Datastore/ClusterFsInfo/Volume/Extent.h"
#include "gen/tovan/Datastore/HostMount.h"
#include "gen/tovan/Datastore/Info.h"
#include "gen/tovan/Datastore/NasInfo.h"
#include "gen/tovan/Datastore/Summary.h"
#include "gen/tovan/Datastore/VirtualVolumeInfo.h"
#include "gen/tovan/HostSystem/Config.h"
#include "gen/tovan/HostSystem/Runtime.h"
#include "gen/tovan/HostSystem/Runtime/NetworkRuntimeInfo.h"
#include "gen/tovan/HostSystem/Runtime/NetworkRuntimeInfo/NetworkResourceRuntime.h"
#include "gen/tovan/HostSystem/Runtime/NetworkRuntimeInfo/NetworkResourceRuntime/PnicResourceInfo.h"
#include "gen/tovan/HostSystem/Runtime/NetworkRuntimeInfo/NetworkResourceRuntime/PnicResourceInfo/PlacedVirtualNics.h"
#include "gen/tovan/HostSystem/Summary.h"
#include "gen/tovan/HostSystem/Summary/Config.h"
#include "gen/tovan/ResourceAllocationInfo.h"
#include "gen/tovan/ResourceConfigSpec.h"
#include "gen/tovan/ResourcePool/Summary.h"
#include "gen/tovan/ResourcePool/Summary/Runtime.h"
#include "gen/tovan/ResourcePool/Summary/Runtime/Cpu.h"
#include "gen/tovan/ResourcePool/Summary/Runtime/Memory.h"
#include "gen/tovan/SharesInfo.h"
#include "gen/tovan/SharesInfo/Level.h"
#include "gen/tovan/VirtualMachine.h"
#include "gen/tovan/host/Capability.h"
#include "gen/tovan/host/MountInfo.h"
#include "gen/tovan/host/NetworkInfo.h"
#include "gen/tovan/host/NetworkInfo/PhysicalNic.h"
#include "gen/tovan/host/NetworkInfo/ProxySwitch.h"
#include "gen/tovan/host/OpaqueNetworkInfo.h"
#include "gen/tovan/host/OpaqueSwitch.h"
#include "gen/tovan/host/OpaqueSwitch/PhysicalNicZone.h"
#include "gen/tovan/host/SystemResourceInfo.h"
#include "ostra/CheckedCast.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/nalva/fault/NotSupported.h"
#include "tools/kovd-standin/Sessions.h"

namespace KovdStandin {

void FolderImpl::GetChildEntity(Pelion::Ref<Ostra::DataArray<Ostra::MoRef>>& out) {
   ReadLocked([&] { out = ReferencesOf(children); });
}

void FolderImpl::SetRegistrar(Tasks* taskRunner, Registrar made) {
   tasks = taskRunner;
   registrar = std::move(made);
}

void FolderImpl::RegisterVm(const std::string& path, const Pelion::Optional<std::string>& vmName,
                            const bool&, Ostra::MoRef*, Ostra::MoRef*,
                            Pelion::Ref<Ostra::MoRef>& returned) {
   if (!registrar) {
      Pelion::Ref<Ostra::Fault::NotSupported> fault(new Ostra::Fault::NotSupported());
      fault->Throw();
   }
   const Registrar registers = registrar;
   Pelion::Ref<TaskImpl> task =
       tasks->Run(GetMoRef(), name, "Folder.registerVm",
                  [registers, path, vmName](Pelion::Ref<Ostra::Any>& result) {
                     Pelion::Ref<Ostra::MoRef> vm;
                     Pelion::Ref<Ostra::MethodFault> fault = registers(path, vmName, vm);
                     result = vm;
                     return fault;
                  });
   returned = task->GetMoRef();
}

void FolderImpl::SetChildren(const References& newChildren) {
   WriteLocked([&] { children = newChildren; }, {"childEntity"});
}

void FolderImpl::AddChild(Ostra::MoRef* child) {
   WriteLocked([&] { children.emplace_back(child); }, {"childEntity"});
}

void RootFolderImpl::GetEffectiveRole(Pelion::Ref<Ostra::Array<int>>& out) {
   Pelion::Ref<SessionUser> user;
   out = CallingUser(user) ? new Ostra::Array<int>(user->roles) : nullptr;
}

DatacenterImpl::DatacenterImpl(Ostra::MoRef* vmFolder, Ostra::MoRef* hostFolder,
                               Ostra::MoRef* datastoreFolder, const References& datastores)
    : Entity("ha-datacenter", "ha-datacenter"), vmFolder(vmFolder), hostFolder(hostFolder),
      datastoreFolder(datastoreFolder), datastores(datastores) {}

void DatacenterImpl::GetDatastore(Pelion::Ref<Ostra::DataArray<Ostra::MoRef>>& out) {
   ReadLocked([&] { out = ReferencesOf(datastores); });
}

void DatacenterImpl::AddDatastore(Ostra::MoRef* datastore) {
   WriteLocked([&] { datastores.emplace_back(datastore); }, {"datastore"});
}

ComputeResourceImpl::ComputeResourceImpl(const std::string& name, Ostra::MoRef* pool,
                                         Ostra::MoRef* host, const References& datastores)
    : Entity("ha-compute-res", name), pool(pool), host(host), datastores(datastores) {}

void ComputeResourceImpl::GetHost(Pelion::Ref<Ostra::DataArray<Ostra::MoRef>>& out) {
   out = ReferencesOf({host});
}

void ComputeResourceImpl::GetDatastore(Pelion::Ref<Ostra::DataArray<Ostra::MoRef>>& out) {
   ReadLocked([&] { out = ReferencesOf(datastores); });
}

void ComputeResourceImpl::AddDatastore(Ostra::MoRef* datastore) {
   WriteLocked([&] { datastores.emplace_back(datastore); }, {"datastore"});
}

void ResourcePoolImpl::GetVm(Pelion::Ref<Ostra::DataArray<Ostra::MoRef>>& out) {
   ReadLocked([&] { out = ReferencesOf(vms); });
}

void ResourcePoolImpl::GetSummary(Pelion::Ref<Tovan::ResourcePool::Summary>& out) {
   auto usage = [](auto made, int64_t used, int64_t unreserved) {
      made->SetReservationUsed(used);
      made->SetReservationUsedForVm(used);
      made->SetUnreservedForPool(unreserved);
      made->SetUnreservedForVm(unreserved);
      return made;
   };
   Pelion::Ref<Tovan::ResourcePool::Summary::Runtime> runtime(
       new Tovan::ResourcePool::Summary::Runtime());
   runtime->SetCpu(usage(Pelion::Ref<Tovan::ResourcePool::Summary::Runtime::Cpu>(
                             new Tovan::ResourcePool::Summary::Runtime::Cpu()),
                         host.poolCpuReservationUsedForVm, host.poolCpuUnreservedForVm)
                       .Get());
   runtime->SetMemory(usage(Pelion::Ref<Tovan::ResourcePool::Summary::Runtime::Memory>(
                                new Tovan::ResourcePool::Summary::Runtime::Memory()),
                            host.poolMemoryReservationUsedForVm, host.poolMemoryUnreservedForVm)
                          .Get());
   out = new Tovan::ResourcePool::Summary();
   ReadLocked([&] { out->SetName(name); });
   out->SetRuntime(runtime.Get());
}

void ResourcePoolImpl::GetChildConfiguration(
    Pelion::Ref<Ostra::DataArray<Tovan::ResourceConfigSpec>>& out) {
   auto allocation = [](const AllocationEntry& entry) {
      Pelion::Ref<Tovan::ResourceAllocationInfo> made(new Tovan::ResourceAllocationInfo());
      if (entry.reservation) {
         made->SetReservation(*entry.reservation);
      }
      if (entry.limit) {
         made->SetLimit(*entry.limit);
      }
      if (entry.shares) {
         Pelion::Ref<Tovan::SharesInfo> shares(new Tovan::SharesInfo());
         shares->SetShares(*entry.shares);
         shares->SetLevel(Tovan::SharesInfo::Level::custom);
         made->SetShares(shares.Get());
      }
      return made;
   };
   out = nullptr;
   int index = 0;
   for (const PoolChildEntry& child : host.poolChildren) {
      Pelion::Ref<Tovan::ResourceConfigSpec> spec(new Tovan::ResourceConfigSpec());
      spec->SetEntity(Ostra::MoRef::Create(GetType(), "pool-" + std::to_string(++index)).Get());
      if (child.vm) {
         spec->SetEntity(Ostra::MoRef::Create(Ostra::CheckedCast<Ostra::ManagedObjectType>(
                                                  Ostra::GetType<Tovan::VirtualMachine>()),
                                              "vm-child-" + std::to_string(index))
                             .Get());
      }
      spec->SetCpuAllocation(allocation(child.cpu).Get());
      spec->SetMemoryAllocation(allocation(child.memory).Get());
      if (!out) {
         out = new Ostra::DataArray<Tovan::ResourceConfigSpec>();
      }
      out->Append(spec.Get());
   }
}

void ResourcePoolImpl::AddVm(Ostra::MoRef* vm) {
   WriteLocked([&] { vms.emplace_back(vm); }, {"vm"});
}

void HostSystemImpl::GetVm(Pelion::Ref<Ostra::DataArray<Ostra::MoRef>>& out) {
   ReadLocked([&] { out = ReferencesOf(vms); });
}

void HostSystemImpl::GetDatastore(Pelion::Ref<Ostra::DataArray<Ostra::MoRef>>& out) {
   ReadLocked([&] { out = ReferencesOf(datastores); });
}

void HostSystemImpl::AddDatastore(Ostra::MoRef* datastore) {
   WriteLocked([&] { datastores.emplace_back(datastore); }, {"datastore"});
}

void HostSystemImpl::GetCapability(Pelion::Ref<Tovan::Host::Capability>& out) {
   out = new Tovan::Host::Capability();
   out->SetCpuMemoryResourceConfigurationSupported(host.cpuMemoryResourceConfigurationSupported);
   if (host.maxHostSupportedVcpus) {
      out->SetMaxHostSupportedVcpus(*host.maxHostSupportedVcpus);
   }
   if (host.maxHostRunningVms) {
      out->SetMaxHostRunningVms(*host.maxHostRunningVms);
   }
}

void HostSystemImpl::GetSummary(Pelion::Ref<Tovan::HostSystem::Summary>& out) {
   Pelion::Ref<Tovan::AboutInfo> product(new Tovan::AboutInfo());
   product->SetName("kovd-standin");
   product->SetVersion(host.productVersion);
   product->SetBuild(host.productBuild);
   product->SetProductLineId(host.productLineId);
   product->SetApiVersion(host.apiVersion);
   Pelion::Ref<Tovan::HostSystem::Summary::Config> config(new Tovan::HostSystem::Summary::Config());
   ReadLocked([&] { config->SetName(name); });
   config->SetProduct(product.Get());
   out = new Tovan::HostSystem::Summary();
   out->SetConfig(config.Get());
}

void HostSystemImpl::GetRuntime(Pelion::Ref<Tovan::HostSystem::Runtime>& out) {
   using NetworkRuntime = Tovan::HostSystem::Runtime::NetworkRuntimeInfo;
   using PnicResource = NetworkRuntime::NetworkResourceRuntime::PnicResourceInfo;
   out = new Tovan::HostSystem::Runtime();
   out->SetInMaintenanceMode(host.inMaintenanceMode);
   if (host.pnicResources.empty()) {
      return;
   }
   Pelion::Ref<NetworkRuntime::NetworkResourceRuntime> resources(
       new NetworkRuntime::NetworkResourceRuntime());
   for (const PnicResourceEntry& entry : host.pnicResources) {
      Pelion::Ref<PnicResource> pnic(new PnicResource());
      pnic->SetPnicDevice(entry.device);
      if (entry.availableBandwidth) {
         pnic->SetAvailableBandwidthForVMTraffic(*entry.availableBandwidth);
      }
      for (const auto& [vm, vnicKey] : entry.placedNics) {
         Pelion::Ref<PnicResource::PlacedVirtualNics> placed(new PnicResource::PlacedVirtualNics());
         placed->SetVm(Ostra::MoRef::Create(Ostra::CheckedCast<Ostra::ManagedObjectType>(
                                                Ostra::GetType<Tovan::VirtualMachine>()),
                                            vm)
                           .Get());
         placed->SetVnicKey(vnicKey);
         pnic->GetPlacedVirtualNics()->Append(placed.Get());
      }
      resources->GetPnicResourceInfo()->Append(pnic.Get());
   }
   Pelion::Ref<NetworkRuntime> network(new NetworkRuntime());
   network->SetNetworkResourceRuntime(resources.Get());
   out->SetNetworkRuntimeInfo(network.Get());
}

void HostSystemImpl::GetConfig(Pelion::Ref<Tovan::HostSystem::Config>& out) {
   Pelion::Ref<Tovan::Host::NetworkInfo> network(new Tovan::Host::NetworkInfo());
   for (const PhysicalNicEntry& entry : host.physicalNics) {
      Pelion::Ref<Tovan::Host::NetworkInfo::PhysicalNic> nic(
          new Tovan::Host::NetworkInfo::PhysicalNic());
      nic->SetKey(entry.key);
      nic->SetDevice(entry.device);
      network->GetPhysicalNic()->Append(nic.Get());
   }
   for (const ProxySwitchEntry& entry : host.proxySwitches) {
      Pelion::Ref<Tovan::Host::NetworkInfo::ProxySwitch> proxy(
          new Tovan::Host::NetworkInfo::ProxySwitch());
      proxy->SetKey(entry.key);
      proxy->SetDvsUuid(entry.dvsUuid);
      proxy->SetNumPortsAvailable(entry.numPortsAvailable);
      proxy->GetPnic()->GetElements() = entry.pnic;
      network->GetProxySwitch()->Append(proxy.Get());
   }
   for (const OpaqueNetworkEntry& entry : host.opaqueNetworks) {
      Pelion::Ref<Tovan::Host::OpaqueNetworkInfo> opaque(new Tovan::Host::OpaqueNetworkInfo());
      opaque->SetOpaqueNetworkId(entry.id);
      opaque->SetOpaqueNetworkName(entry.name);
      opaque->SetOpaqueNetworkType(entry.type);
      opaque->GetPnicZone()->GetElements() = entry.pnicZone;
      network->GetOpaqueNetwork()->Append(opaque.Get());
   }
   for (const OpaqueSwitchEntry& entry : host.opaqueSwitches) {
      Pelion::Ref<Tovan::Host::OpaqueSwitch> opaque(new Tovan::Host::OpaqueSwitch());
      opaque->SetKey(entry.key);
      opaque->SetName(entry.name);
      opaque->GetPnic()->GetElements() = entry.pnic;
      for (const std::string& key : entry.pnicZone) {
         Pelion::Ref<Tovan::Host::OpaqueSwitch::PhysicalNicZone> zone(
             new Tovan::Host::OpaqueSwitch::PhysicalNicZone());
         zone->SetKey(key);
         opaque->GetPnicZone()->Append(zone.Get());
      }
      network->GetOpaqueSwitch()->Append(opaque.Get());
   }
   out = new Tovan::HostSystem::Config();
   out->SetNetwork(network.Get());
}

void HostSystemImpl::GetSystemResources(Pelion::Ref<Tovan::Host::SystemResourceInfo>& out) {
   ReadLocked([&] { out = systemResources; });
}

void HostSystemImpl::UpdateSystemResources(Tovan::Host::SystemResourceInfo* resourceInfo) {
   WriteLocked([&] { systemResources = resourceInfo; }, {"systemResources"});
}

void HostSystemImpl::UpdateSslThumbprintInfo(Tovan::Host::SslThumbprintInfo*, const std::string&) {
   // The call itself is the record: the control socket's `calls` lists it.
}

void HostSystemImpl::QueryOverheadEx(Tovan::Vm::ConfigInfo* vmConfigInfo, long long& returned) {
   returned = overheadOf(vmConfigInfo);
}

void HostSystemImpl::AddVm(Ostra::MoRef* vm) {
   WriteLocked([&] { vms.emplace_back(vm); }, {"vm"});
}

DatastoreImpl::DatastoreImpl(const std::string& id, const DatastoreEntry& entry, Ostra::MoRef* host)
    : Entity(id, entry.name), entry(entry), host(host), accessible(entry.accessible) {}

void DatastoreImpl::GetInfo(Pelion::Ref<Tovan::Datastore::Info>& out) {
   if (entry.info == "vvol") {
      out = new Tovan::Datastore::VirtualVolumeInfo();
   } else if (entry.info == "cfs") {
      Pelion::Ref<Tovan::Datastore::ClusterFsInfo::Volume::Extent> extent(
          new Tovan::Datastore::ClusterFsInfo::Volume::Extent());
      extent->SetDiskName(entry.diskName);
      extent->SetPartition(entry.partition);
      Pelion::Ref<Tovan::Datastore::ClusterFsInfo::Volume> volume(
          new Tovan::Datastore::ClusterFsInfo::Volume());
      volume->SetName(entry.name);
      volume->GetExtent()->Append(extent.Get());
      Pelion::Ref<Tovan::Datastore::ClusterFsInfo> info(new Tovan::Datastore::ClusterFsInfo());
      info->SetVolume(volume.Get());
      out = info;
   } else {
      out = new Tovan::Datastore::NasInfo();
   }
   out->SetUrl(entry.url);
}

void DatastoreImpl::GetSummary(Pelion::Ref<Tovan::Datastore::Summary>& out) {
   ReadLocked([&] {
      out = new Tovan::Datastore::Summary();
      out->SetDatastore(GetMoRef());
      out->SetName(name);
      out->SetUrl(entry.url);
      out->SetTypeProperty(entry.type);
      out->SetAccessible(accessible);
      if (!inaccessibleReason.empty()) {
         out->SetInaccessibleReason(inaccessibleReason);
      }
   });
}

void DatastoreImpl::GetHost(Pelion::Ref<Ostra::DataArray<Tovan::Datastore::HostMount>>& out) {
   ReadLocked([&] {
      out = nullptr;
      for (int32_t index = 0; index < entry.hostMounts; ++index) {
         Pelion::Ref<Tovan::Host::MountInfo> mount(new Tovan::Host::MountInfo());
         mount->SetPath(entry.url);
         mount->SetAccessMode("readWrite");
         mount->SetMounted(true);
         mount->SetAccessible(accessible);
         if (!inaccessibleReason.empty()) {
            mount->SetInaccessibleReason(inaccessibleReason);
         }
         Pelion::Ref<Tovan::Datastore::HostMount> made(new Tovan::Datastore::HostMount());
         made->SetKey(index == 0 ? host.Get()
                                 : Ostra::MoRef::Create(host->GetManagedType(),
                                                        "host-" + std::to_string(index + 1))
                                       .Get());
         made->SetMountInfo(mount.Get());
         if (!out) {
            out = new Ostra::DataArray<Tovan::Datastore::HostMount>();
         }
         out->Append(made.Get());
      }
   });
}

bool DatastoreImpl::IsAccessible() {
   bool value = false;
   ReadLocked([&] { value = accessible; });
   return value;
}

void DatastoreImpl::SetAccessible(bool value, const std::string& reason) {
   WriteLocked(
       [&] {
          accessible = value;
          inaccessibleReason = value ? "" : reason;
       },
       {"summary.accessible", "summary.inaccessibleReason", "host"});
}

} // namespace KovdStandin
