// The host's managed entities as the stand-in serves them: folders, the data center, the
// compute resource with its pool and host, and datastores.
#pragma once

#include "gen/tovan/ComputeResource.h"
#include "gen/tovan/Datacenter.h"
#include "gen/tovan/Datastore.h"
#include "gen/tovan/Folder.h"
#include "gen/tovan/HostSystem.h"
#include "gen/tovan/ResourcePool.h"
#include "gen/tovan/host/ConfigManager.h"
#include "gen/tovan/host/InternalConfigManager.h"
#include "gen/tovan/host/SystemResourceInfo.h"
#include "tools/kovd-standin/HostDescription.h"
#include "tools/kovd-standin/ServedObject.h"
#include "tools/kovd-standin/Tasks.h"

#include <atomic>
#include <functional>

#include <vector>

namespace KovdStandin {

using References = std::vector<Pelion::Ref<Ostra::MoRef>>;

class FolderImpl : public Entity<Tovan::Folder> {
public:
   // Registers the VM whose configuration file is at the datastore path; the new VM's
   // reference, or the fault the registration ends in.
   using Registrar = std::function<Pelion::Ref<Ostra::MethodFault>(
       const std::string& path, const Pelion::Optional<std::string>& name,
       Pelion::Ref<Ostra::MoRef>& vm)>;

   FolderImpl(const std::string& id, const std::string& name) : Entity(id, name) {}
   void GetChildEntity(Pelion::Ref<Ostra::DataArray<Ostra::MoRef>>& out) override;
   // A task that registers through the registrar; nalva.fault.NotSupported without one.
   void RegisterVm(const std::string& path, const Pelion::Optional<std::string>& name,
                   const bool& asTemplate, Ostra::MoRef* pool, Ostra::MoRef* host,
                   Pelion::Ref<Ostra::MoRef>& returned) override;
   void SetChildren(const References& children);
   void AddChild(Ostra::MoRef* child);
   // Set before serving.
   void SetRegistrar(Tasks* tasks, Registrar registrar);

private:
   References children;
   Tasks* tasks = nullptr;
   Registrar registrar;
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
   void AddDatastore(Ostra::MoRef* datastore);

private:
   const Pelion::Ref<Ostra::MoRef> vmFolder;
   const Pelion::Ref<Ostra::MoRef> hostFolder;
   const Pelion::Ref<Ostra::MoRef> datastoreFolder;
   References datastores;
};

class ComputeResourceImpl : public Entity<Tovan::ComputeResource> {
public:
   ComputeResourceImpl(const std::string& name, Ostra::MoRef* pool, Ostra::MoRef* host,
                       const References& datastores);
   void GetResourcePool(Pelion::Ref<Ostra::MoRef>& out) override {
      out = poolDropped ? nullptr : pool;
   }
   // From now on it answers no resource pool.
   void DropPool() { poolDropped = true; }
   void GetHost(Pelion::Ref<Ostra::DataArray<Ostra::MoRef>>& out) override;
   void GetDatastore(Pelion::Ref<Ostra::DataArray<Ostra::MoRef>>& out) override;
   void AddDatastore(Ostra::MoRef* datastore);

private:
   const Pelion::Ref<Ostra::MoRef> pool;
   const Pelion::Ref<Ostra::MoRef> host;
   References datastores;
   std::atomic<bool> poolDropped{false};
};

// Holds the host's VMs, as does the host.
class VmListImpl {
public:
   virtual ~VmListImpl() = default;
   virtual void AddVm(Ostra::MoRef* vm) = 0;
};

class ResourcePoolImpl : public Entity<Tovan::ResourcePool>, public VmListImpl {
public:
   explicit ResourcePoolImpl(const HostDescription& host)
       : Entity("ha-root-pool", host.poolName), host(host) {}
   void GetVm(Pelion::Ref<Ostra::DataArray<Ostra::MoRef>>& out) override;
   void GetSummary(Pelion::Ref<Tovan::ResourcePool::Summary>& out) override;
   // The described child pools with their allocations.
   void
   GetChildConfiguration(Pelion::Ref<Ostra::DataArray<Tovan::ResourceConfigSpec>>& out) override;
   void AddVm(Ostra::MoRef* vm) override;

private:
   const HostDescription& host;
   References vms;
};

class HostSystemImpl : public Entity<Tovan::HostSystem>, public VmListImpl {
public:
   // Asks the overhead of the VM a configuration names; tovan.fault.NotFound when none.
   using OverheadLookup = std::function<int64_t(Tovan::Vm::ConfigInfo* config)>;

   HostSystemImpl(const HostDescription& host, const References& datastores,
                  OverheadLookup overheadOf)
       : Entity("ha-host", host.hostName), host(host), datastores(datastores),
         overheadOf(std::move(overheadOf)) {}
   void GetCapability(Pelion::Ref<Tovan::Host::Capability>& out) override;
   void GetSummary(Pelion::Ref<Tovan::HostSystem::Summary>& out) override;
   void GetRuntime(Pelion::Ref<Tovan::HostSystem::Runtime>& out) override;
   void GetConfig(Pelion::Ref<Tovan::HostSystem::Config>& out) override;
   void GetSystemResources(Pelion::Ref<Tovan::Host::SystemResourceInfo>& out) override;
   // Recorded: the next read answers what was given.
   void UpdateSystemResources(Tovan::Host::SystemResourceInfo* resourceInfo) override;
   void UpdateSslThumbprintInfo(Tovan::Host::SslThumbprintInfo* info,
                                const std::string& operation) override;
   void QueryOverheadEx(Tovan::Vm::ConfigInfo* vmConfigInfo, long long& returned) override;
   void GetVm(Pelion::Ref<Ostra::DataArray<Ostra::MoRef>>& out) override;
   void GetDatastore(Pelion::Ref<Ostra::DataArray<Ostra::MoRef>>& out) override;
   // A datastore the host mounts from now on.
   void AddDatastore(Ostra::MoRef* datastore);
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
   const HostDescription& host;
   References vms;
   References datastores;
   const OverheadLookup overheadOf;
   Pelion::Ref<Tovan::Host::SystemResourceInfo> systemResources;
   Pelion::Ref<Tovan::Host::ConfigManager> config;
   Pelion::Ref<Tovan::Host::InternalConfigManager> internalConfig;
};

class DatastoreImpl : public Entity<Tovan::Datastore> {
public:
   DatastoreImpl(const std::string& id, const DatastoreEntry& entry, Ostra::MoRef* host);
   void GetInfo(Pelion::Ref<Tovan::Datastore::Info>& out) override;
   void GetSummary(Pelion::Ref<Tovan::Datastore::Summary>& out) override;
   // This host's mount first, then made-up hosts' as many as the description gives.
   void GetHost(Pelion::Ref<Ostra::DataArray<Tovan::Datastore::HostMount>>& out) override;
   // `summary.accessible` and `summary.inaccessibleReason` (empty: none).
   void SetAccessible(bool accessible, const std::string& reason);
   bool IsAccessible();
   const std::string& GetUrl() const { return entry.url; }

private:
   const DatastoreEntry entry;
   const Pelion::Ref<Ostra::MoRef> host;
   bool accessible;
   std::string inaccessibleReason;
};

} // namespace KovdStandin
