// The entities of the host's tree.
#include "tools/kovd-standin/Inventory.h"

#include "gen/tovan/Datastore/HostMount.h"
#include "gen/tovan/Datastore/Info.h"
#include "gen/tovan/Datastore/Summary.h"
#include "gen/tovan/host/MountInfo.h"
#include "tools/kovd-standin/Sessions.h"

namespace KovdStandin {

void FolderImpl::GetChildEntity(Pelion::Ref<Ostra::DataArray<Ostra::MoRef>>& out) {
   ReadLocked([&] { out = ReferencesOf(children); });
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
   out = ReferencesOf(datastores);
}

ComputeResourceImpl::ComputeResourceImpl(const std::string& name, Ostra::MoRef* pool,
                                         Ostra::MoRef* host, const References& datastores)
    : Entity("ha-compute-res", name), pool(pool), host(host), datastores(datastores) {}

void ComputeResourceImpl::GetHost(Pelion::Ref<Ostra::DataArray<Ostra::MoRef>>& out) {
   out = ReferencesOf({host});
}

void ComputeResourceImpl::GetDatastore(Pelion::Ref<Ostra::DataArray<Ostra::MoRef>>& out) {
   out = ReferencesOf(datastores);
}

void ResourcePoolImpl::GetVm(Pelion::Ref<Ostra::DataArray<Ostra::MoRef>>& out) {
   ReadLocked([&] { out = ReferencesOf(vms); });
}

void ResourcePoolImpl::AddVm(Ostra::MoRef* vm) {
   WriteLocked([&] { vms.emplace_back(vm); }, {"vm"});
}

void HostSystemImpl::GetVm(Pelion::Ref<Ostra::DataArray<Ostra::MoRef>>& out) {
   ReadLocked([&] { out = ReferencesOf(vms); });
}

void HostSystemImpl::GetDatastore(Pelion::Ref<Ostra::DataArray<Ostra::MoRef>>& out) {
   out = ReferencesOf(datastores);
}

void HostSystemImpl::AddVm(Ostra::MoRef* vm) {
   WriteLocked([&] { vms.emplace_back(vm); }, {"vm"});
}

DatastoreImpl::DatastoreImpl(const std::string& id, const DatastoreEntry& entry, Ostra::MoRef* host)
    : Entity(id, entry.name), url(entry.url), type(entry.type), host(host),
      accessible(entry.accessible) {}

void DatastoreImpl::GetInfo(Pelion::Ref<Tovan::Datastore::Info>& out) {
   out = new Tovan::Datastore::Info();
   out->SetUrl(url);
}

void DatastoreImpl::GetSummary(Pelion::Ref<Tovan::Datastore::Summary>& out) {
   ReadLocked([&] {
      out = new Tovan::Datastore::Summary();
      out->SetDatastore(GetMoRef());
      out->SetName(name);
      out->SetUrl(url);
      out->SetTypeProperty(type);
      out->SetAccessible(accessible);
      if (!inaccessibleReason.empty()) {
         out->SetInaccessibleReason(inaccessibleReason);
      }
   });
}

void DatastoreImpl::GetHost(Pelion::Ref<Ostra::DataArray<Tovan::Datastore::HostMount>>& out) {
   ReadLocked([&] {
      Pelion::Ref<Tovan::Host::MountInfo> mount(new Tovan::Host::MountInfo());
      mount->SetPath(url);
      mount->SetAccessMode("readWrite");
      mount->SetMounted(true);
      mount->SetAccessible(accessible);
      if (!inaccessibleReason.empty()) {
         mount->SetInaccessibleReason(inaccessibleReason);
      }
      Pelion::Ref<Tovan::Datastore::HostMount> entry(new Tovan::Datastore::HostMount());
      entry->SetKey(host.Get());
      entry->SetMountInfo(mount.Get());
      out = new Ostra::DataArray<Tovan::Datastore::HostMount>();
      out->Append(entry.Get());
   });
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
