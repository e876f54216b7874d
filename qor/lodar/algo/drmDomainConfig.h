// The cluster snapshot of one placement request: hosts, VMs and resource-pool groups.
#pragma once

#include "qor/lodar/algo/drmFaultMap.h"
#include "qor/lodar/algo/drmGroup.h"
#include "qor/lodar/algo/drmHost.h"
#include "qor/lodar/algo/drmRecommendation.h"
#include "qor/lodar/algo/drmVm.h"

#include <list>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Lodar {

struct DrmUsage;

// Result codes of the domain check.
enum DrmDomainCheckResult : int32_t {
   kDrmDomainOk = 0,
   kDrmCapacityExceeded = 6,
   kDrmNoCapacity = 7
};

// Used on the engine's one work item; not shared between threads.
class DrmDomainConfig : public Pelion::ObjectImpl {
public:
   using HostSet = std::set<Pelion::Ref<DrmHost>, DrmIdLess>;
   using VmSet = std::set<Pelion::Ref<DrmVm>, DrmIdLess>;
   using GroupSet = std::set<Pelion::Ref<DrmGroup>, DrmIdLess>;

   DrmDomainConfig() = default;
   // Groups, hosts and VMs are registered in this order; the caller then sets the root. The
   // sets become the domain's own: a caller done with them moves them in.
   DrmDomainConfig(uint64_t time, HostSet hosts, VmSet vms,
                   const std::map<std::string, Pelion::Ref<DrmGroup>>& groups, int32_t threshold,
                   int32_t threshold2, Pelion::Ref<DrmMoRef> cluster);
   ~DrmDomainConfig() override;

   // Replaces what was registered under the object's id (and a VM's key).
   void AddObject(Pelion::Ref<DrmObject> object);
   // Null for all ones and for ids not held.
   DrmObject* GetObject(uint64_t id) const;
   DrmVm* GetVm(uint64_t id) const;
   DrmHost* GetHost(uint64_t id) const;
   DrmGroup* GetObjectAsGroup(uint64_t id) const;
   bool HasHost(uint64_t id) const { return GetHost(id) != nullptr; }
   DrmVm* GetVmByKey(const std::string& key) const;

   // Adds or replaces by id; a host id naming no host becomes all ones. Not linked to a group.
   void AddVm(Pelion::Ref<DrmVm> vm);
   // False when the VM is not registered (only its key entry goes then).
   bool RemoveVm(DrmVm* vm);
   // Links the node under the group its parent id names.
   void AttachToGroup(DrmNode* node);
   void SelectObjectsWithStats(const std::set<uint64_t>& vmIds, const std::set<uint64_t>& hostIds);
   // Applies predicted overheads to powering-on VMs and drops smaller overrides.
   void AdjustMemOverheads();
   // 0 pass, 6 capacity exceeded, 7 no capacity.
   int32_t CheckDomain(bool adjustOverheads, bool checkCapacity, DrmFaultMap& faultMap);
   // CPU and memory of the hosts with statistics; 7 when either is below 1.
   int32_t GetTotalCapacity(DrmCapacity& total) const;
   // Compares the root's usage with the hosts' capacity, refusing and repairing to fit.
   int32_t CheckCapacity(DrmUsage& usage, DrmFaultMap& faultMap);
   // Releases every entity; the settings and side tables stay.
   void Clear();
   void Dump(FILE* file, bool minimal) const;

   Pelion::Ref<DrmMoRef> _clusterMoRef;
   int32_t _threshold = 0;
   int32_t _threshold2 = 0;
   HostSet _hosts;
   VmSet _vms;
   GroupSet _groups;
   std::map<uint64_t, Pelion::Ref<DrmObject>> _objects;
   // Hashed: the snapshot registers thousands of VMs, and only looks keys up.
   std::unordered_map<std::string, Pelion::Ref<DrmVm>> _vmsByKey;
   std::map<uint64_t, std::pair<uint64_t, int32_t>> _vmIdMap;
   std::map<std::string, DrmIdSet> _vmForkParent2HostIds;
   std::map<std::string, std::vector<Pelion::Ref<DrmVm>>> _vmForkChild2Parents;
   Pelion::Ref<DrmGroup> _rootGroup;
   uint64_t _time = 0;
   HostSet _hostsWithStats;
   VmSet _vmsWithStats;
   std::list<Pelion::Ref<DrmVm>> _spareVms;
   std::set<std::string> _storageProfiles;
   DrmRecommendationList _pendingRecommendations;
   DrmIdSet _inQuarantine;
   DrmIdSet _enteringQuarantine;
   DrmIdSet _exitingQuarantine;
   DrmIdSet _enteringMaintenanceMode;
   DrmIdSet _allQuarantinedExceptMaint;
   bool _proactiveLodarEnabled = false;
   bool _isInfraUpdateHaEnabled = false;
   bool _isInfraUpdateHaAuto = false;
};

} // namespace Lodar
