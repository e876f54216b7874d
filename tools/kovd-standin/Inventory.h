// The host's managed entities as the stand-in serves them: folders, the data center, the
// compute resource with its pool and host, datastores, and the performance manager.
#pragma once

#include "gen/tovan/ComputeResource.h"
#include "gen/tovan/Datacenter.h"
#include "gen/tovan/Datastore.h"
#include "gen/tovan/Folder.h"
#include "gen/tovan/HostSystem.h"
#include "gen/tovan/PerformanceManager.h"
#include "gen/tovan/ResourcePool.h"
#include "gen/tovan/host/ConfigManager.h"
#include "gen/tovan/host/InternalConfigManager.h"
#include "tools/kovd-standin/HostDescription.h"
#include "tools/kovd-standin/ServedObject.h"

#include <vector>

namespace KovdStandin {

using References = std::vector<Pelion::Ref<Ostra::MoRef>>;

class FolderImpl : public Entity<Tovan::Folder> {
public:
   FolderImpl(const std::string& id, const std::string& name) : Entity(id, name) {}
   void GetChildEntity(Pelion::Ref<Ostra::DataArray<Ostra::MoRef>>& out) override;
   void SetChildren(const References& children);
   void AddChild(Ostra::MoRef* child);

private:
   References children;
};

// Its effective role is the calling user's roles.
class RootFolderImpl : public FolderImpl {
public:
   RootFolderImpl() : FolderImpl("ha-folder-root", "ha-folder-root") {}
   void GetEffectiveRole(Pelion::Ref<Ostra::Array<int>>& out) override;
};

class DatacenterImpl : public Entity<Tovan::Datacenter> {
public:
   DatacenterImpl(Ostra::MoRef* vmFolder, Ostra::MoRef* hostFolder, Ostra::MoRef* datastoreFolder,
                  const References& datastores);
   void GetVmFolder(Pelion::Ref<Ostra::MoRef>& out) override { out = vmFolder; }
   void GetHostFolder(Pelion::Ref<Ostra::MoRef>& out) override { out = hostFolder; }
   void GetDatastoreFolder(Pelion::Ref<Ostra::MoRef>& out) override { out = datastoreFolder; }
   void GetDatastore(Pelion::Ref<Ostra::DataArray<Ostra::MoRef>>& out) override;

private:
   const Pelion::Ref<Ostra::MoRef> vmFolder;
   const Pelion::Ref<Ostra::MoRef> hostFolder;
   const Pelion::Ref<Ostra::MoRef> datastoreFolder;
   const References datastores;
};

class ComputeResourceImpl : public Entity<Tovan::ComputeResource> {
public:
   ComputeResourceImpl(const std::string& name, Ostra::MoRef* pool, Ostra::MoRef* host,
                       const References& datastores);
   void GetResourcePool(Pelion::Ref<Ostra::MoRef>& out) override { out = pool; }
   void GetHost(Pelion::Ref<Ostra::DataArray<Ostra::MoRef>>& out) override;
   void GetDatastore(Pelion::Ref<Ostra::DataArray<Ostra::MoRef>>& out) override;

private:
   const Pelion::Ref<Ostra::MoRef> pool;
   const Pelion::Ref<Ostra::MoRef> host;
   const References datastores;
};

// Holds the host's VMs, as does the host.
class VmListImpl {
public:
   virtual ~VmListImpl() = default;
   virtual void AddVm(Ostra::MoRef* vm) = 0;
};

class ResourcePoolImpl : public Entity<Tovan::ResourcePool>, public VmListImpl {
public:
   explicit ResourcePoolImpl(const std::string& name) : Entity("ha-root-pool", name) {}
   void GetVm(Pelion::Ref<Ostra::DataArray<Ostra::MoRef>>& out) override;
   void AddVm(Ostra::MoRef* vm) override;

private:
   References vms;
};

class HostSystemImpl : public Entity<Tovan::HostSystem>, public VmListImpl {
public:
   HostSystemImpl(const std::string& name, const References& datastores)
       : Entity("ha-host", name), datastores(datastores) {}
   void GetVm(Pelion::Ref<Ostra::DataArray<Ostra::MoRef>>& out) override;
   void GetDatastore(Pelion::Ref<Ostra::DataArray<Ostra::MoRef>>& out) override;
   void AddVm(Ostra::MoRef* vm) override;
   void GetConfigManager(Pelion::Ref<Tovan::Host::ConfigManager>& out) override { out = config; }
   void RetrieveInternalConfigManager(
       Pelion::Ref<Tovan::Host::InternalConfigManager>& returned) override {
      returned = internalConfig;
   }
   // Set while the objects are built, before serving; `internal` may be null.
   void SetConfig(Tovan::Host::ConfigManager* manager,
                  Tovan::Host::InternalConfigManager* internal) {
      config = manager;
      internalConfig = internal;
   }

private:
   References vms;
   const References datastores;
   Pelion::Ref<Tovan::Host::ConfigManager> config;
   Pelion::Ref<Tovan::Host::InternalConfigManager> internalConfig;
};

class DatastoreImpl : public Entity<Tovan::Datastore> {
public:
   DatastoreImpl(const std::string& id, const DatastoreEntry& entry, Ostra::MoRef* host);
   void GetInfo(Pelion::Ref<Tovan::Datastore::Info>& out) override;
   void GetSummary(Pelion::Ref<Tovan::Datastore::Summary>& out) override;
   void GetHost(Pelion::Ref<Ostra::DataArray<Tovan::Datastore::HostMount>>& out) override;
   // `summary.accessible` and `summary.inaccessibleReason` (empty: none).
   void SetAccessible(bool accessible, const std::string& reason);
   const std::string& GetUrl() const { return url; }

private:
   const std::string url;
   const std::string type;
   const Pelion::Ref<Ostra::MoRef> host;
   bool accessible;
   std::string inaccessibleReason;
};

class PerformanceManagerImpl : public Tovan::PerformanceManager, public ServedObject {
public:
   PerformanceManagerImpl() : ServedObject("ha-perfmgr") {}
};

} // namespace KovdStandin
