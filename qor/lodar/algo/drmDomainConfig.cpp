// The cluster snapshot: registration, lookups, overhead adjustment, the domain check, the dump.
#include "qor/lodar/algo/drmDomainConfig.h"

#include "qor/lodar/algo/drmDump.h"
#include "qor/lodar/algo/drmIdSet.h"
#include "qor/lodar/algo/drmLoggers.h"
#include "qor/lodar/algo/drmPoolRepair.h"

#include <algorithm>

namespace Lodar {

namespace {

unsigned long long U(uint64_t v) {
   return static_cast<unsigned long long>(v);
}

// Compares ids over the whole set, so the entry goes even when it is a different object from the
// one the caller holds. The cost grows with the size of the set.
template <typename Set> void EraseId(Set& set, uint64_t id) {
   for (auto it = set.begin(); it != set.end();) {
      it = (*it)->GetId() == id ? set.erase(it) : std::next(it);
   }
}

template <typename Set> void DumpIds(const char* label, const Set& set, FILE* file) {
   std::fprintf(file, "%s\t%zu\t", label, set.size());
   for (const auto& entity : set) {
      std::fprintf(file, "%llu\t", U(entity->GetId()));
   }
   std::fputs("\n", file);
}

// Copies to `selected` the entities whose id is in `ids`, and reports the others. Entities and
// ids both ascend: one walk over the two replaces a search per entity.
template <typename Set, typename Report>
void SelectWithIds(const Set& entities, const std::set<uint64_t>& ids, Set& selected,
                   Report reportMissing) {
   // With entities 3, 5, 9 and ids 3, 4, 9, 12, the walk selects 3, steps over 4, reports 5 and
   // selects 9. Ids without an entity, here 4 and 12, are passed over silently. Both inputs must
   // ascend, or matches are missed.
   auto id = ids.begin();
   for (const auto& entity : entities) {
      while (id != ids.end() && *id < entity->GetId()) {
         ++id;
      }
      if (id != ids.end() && *id == entity->GetId()) {
         // The entities arrive in ascending order, so the end is the right hint and the insert
         // needs no search.
         selected.insert(selected.end(), entity);
      } else {
         reportMissing(*entity);
      }
   }
}

// Whole MB of a prediction in bytes, as a signed 32-bit value.
int32_t WholeMb(uint64_t bytes) {
   // Rounds up: 0 bytes give 0, 1 byte and 1048576 bytes give 1, and 1048577 bytes give 2. A very
   // large prediction can come out as 0 or negative, which is why the callers test the sign before
   // they use the result.
   return static_cast<int32_t>((bytes + 1048575) / 1048576);
}

} // namespace

DrmDomainConfig::DrmDomainConfig(uint64_t time, HostSet hosts, VmSet vms,
                                 const std::map<std::string, Pelion::Ref<DrmGroup>>& groups,
                                 int32_t threshold, int32_t threshold2,
                                 Pelion::Ref<DrmMoRef> cluster)
    : _clusterMoRef(std::move(cluster)), _threshold(threshold), _threshold2(threshold2),
      _hosts(std::move(hosts)), _vms(std::move(vms)), _time(time) {
   // Groups, hosts and VMs share one id map, so an object registered later takes over the entry of
   // an earlier one with the same id.
   for (const auto& [key, group] : groups) {
      _groups.insert(group);
      AddObject(group);
   }
   _vmsByKey.reserve(_vms.size());
   for (const auto& host : _hosts) {
      AddObject(host);
   }
   for (const auto& vm : _vms) {
      AddObject(vm);
   }
}

DrmDomainConfig::~DrmDomainConfig() {
   Clear();
}

void DrmDomainConfig::AddObject(Pelion::Ref<DrmObject> object) {
   // The VM pointer and the id are read before the reference is moved into the map, since the
   // parameter is not to be used after that. The map entry then keeps the VM alive while its key
   // is registered.
   auto* vm = object->GetType() == kDrmTypeVm ? static_cast<DrmVm*>(object.Get()) : nullptr;
   // Ids mostly come in ascending order; the end is tried first, a search follows otherwise.
   const uint64_t id = object->GetId();
   _objects.insert_or_assign(_objects.end(), id, std::move(object));
   if (vm != nullptr) {
      _vmsByKey[vm->_vmKey] = vm;
   }
}

DrmObject* DrmDomainConfig::GetObject(uint64_t id) const {
   if (id == kDrmNoId) {
      return nullptr;
   }
   auto found = _objects.find(id);
   return found == _objects.end() ? nullptr : found->second.Get();
}

DrmVm* DrmDomainConfig::GetVm(uint64_t id) const {
   DrmObject* object = GetObject(id);
   // The type is tested before the cast, so an id that names a host or a group gives null here and
   // not a wrongly typed pointer. GetHost and GetObjectAsGroup follow the same rule.
   return object != nullptr && object->GetType() == kDrmTypeVm ? static_cast<DrmVm*>(object)
                                                               : nullptr;
}

DrmHost* DrmDomainConfig::GetHost(uint64_t id) const {
   DrmObject* object = GetObject(id);
   return object != nullptr && object->GetType() == kDrmTypeHost ? static_cast<DrmHost*>(object)
                                                                 : nullptr;
}

DrmGroup* DrmDomainConfig::GetObjectAsGroup(uint64_t id) const {
   DrmObject* object = GetObject(id);
   return object != nullptr && object->GetType() == kDrmTypeGroup ? static_cast<DrmGroup*>(object)
                                                                  : nullptr;
}

DrmVm* DrmDomainConfig::GetVmByKey(const std::string& key) const {
   auto found = _vmsByKey.find(key);
   return found == _vmsByKey.end() ? nullptr : found->second.Get();
}

// Changes the caller's object when its host is unknown, so hosts have to be registered before the
// VMs that name them.
void DrmDomainConfig::AddVm(Pelion::Ref<DrmVm> vm) {
   if (vm->_hostId != kDrmNoId && !HasHost(vm->_hostId)) {
      vm->_hostId = kDrmNoId;
   }
   // Looked up before AddObject, which replaces the entry under this id.
   Pelion::Ref<DrmVm> old(GetVm(vm->GetId()));
   AddObject(vm);
   // A std::set keeps its present element when an equal one is inserted, so the old VM has to
   // leave first or the new one would not get in.
   if (old) {
      EraseId(_vms, old->GetId());
   }
   _vms.insert(vm);
}

bool DrmDomainConfig::RemoveVm(DrmVm* vm) {
   // The containers may hold the last references to the VM, and it is still used after it leaves
   // them.
   Pelion::Ref<DrmVm> keep(vm);
   _vmsByKey.erase(vm->_vmKey);
   auto found = _objects.find(vm->GetId());
   if (found == _objects.end()) {
      return false;
   }
   _objects.erase(found);
   // Only a registered VM gets this far, so an unregistered one keeps its link to its parent. The
   // statistics selection and the list of spare VMs are not touched here.
   if (vm->GetParent() != nullptr) {
      vm->GetParent()->RemoveChild(vm);
   }
   EraseId(_vms, vm->GetId());
   return true;
}

// All ones only clears the node's parent pointer. A parent id that names no group leaves the node
// as it was, so groups must be registered before their nodes are attached.
void DrmDomainConfig::AttachToGroup(DrmNode* node) {
   if (node->_parentId == kDrmNoId) {
      node->_parent = nullptr;
      return;
   }
   if (DrmGroup* group = GetObjectAsGroup(node->_parentId)) {
      group->AddChild(node);
   }
}

void DrmDomainConfig::SelectObjectsWithStats(const std::set<uint64_t>& vmIds,
                                             const std::set<uint64_t>& hostIds) {
   // Both selections are rebuilt from nothing, so a repeated call does not add to the earlier
   // result.
   _hostsWithStats.clear();
   _vmsWithStats.clear();
   SelectWithIds(_hosts, hostIds, _hostsWithStats, [](const DrmHost& host) {
      DrmLog(Pelion::Service::kLogError, "Ignoring host %1 with no stats", host.GetName());
   });
   SelectWithIds(_vms, vmIds, _vmsWithStats, [](const DrmVm& vm) {
      DrmLog(Pelion::Service::kLogVerbose, "Ignoring VM %1 with no stats", vm.GetName());
   });
}

// Powering-on VMs take the prediction for their own host and, failing that, the least one over all
// hosts. Powered-on and moved VMs keep their overhead and can only lose the mark of a set limit.
// VMs in other states are left alone. A prediction of 73400321 bytes, one more than 70 MB, becomes
// 71.
void DrmDomainConfig::AdjustMemOverheads() {
   for (const auto& vm : _vms) {
      if (vm->_powerState == kDrmPoweredOn || vm->_powerState == kDrmMoved) {
         if (vm->GetEffectiveValue() < vm->_memOverheadMb) {
            vm->_origAlloc._mem.overheadLimitSet = false;
         }
         continue;
      }
      if (vm->_powerState != kDrmPoweringOn) {
         continue;
      }
      if (vm->_hostId != kDrmNoId) {
         const DrmHost* host = GetHost(vm->_hostId);
         const DrmMoRef* ref = host != nullptr ? host->GetMoRef() : nullptr;
         if (ref != nullptr) {
            auto found = vm->_predictedOverheadMap.find(ref->GetIdString());
            if (found != vm->_predictedOverheadMap.end() &&
                found->second != kDrmNoOverheadPrediction) {
               const int32_t mb = WholeMb(found->second);
               // Zero counts as no prediction and falls through to the least one below. A negative
               // result keeps the present overhead and skips that fallback.
               if (mb != 0) {
                  if (mb > 0) {
                     vm->_memOverheadMb = mb;
                  }
                  continue;
               }
            }
         }
      }
      if (!vm->_predictedOverheadMap.empty()) {
         const int32_t least = WholeMb(vm->GetMinPredictedOverhead());
         if (least > 0) {
            vm->_memOverheadMb = least;
         }
      }
   }
}

// Overheads are adjusted first, so that the walk over the groups and the capacity comparison see
// the new figures. Without checkCapacity the groups are not walked and `faultMap` stays untouched;
// the result then tells only whether the hosts have any capacity.
int32_t DrmDomainConfig::CheckDomain(bool adjustOverheads, bool checkCapacity,
                                     DrmFaultMap& faultMap) {
   if (adjustOverheads) {
      AdjustMemOverheads();
   }
   if (!checkCapacity) {
      DrmCapacity total;
      return GetTotalCapacity(total);
   }
   DrmUsage usage;
   // The engine always sets the root; without one there is no tree to walk.
   if (_rootGroup) {
      CheckAndFix(_rootGroup.Get(), usage, faultMap);
   }
   const int32_t result = CheckCapacity(usage, faultMap);
   // Cleared only once CheckCapacity is done, so that no entry is carried into the next check.
   if (_rootGroup) {
      _rootGroup->_childMinBase.clear();
   }
   return result;
}

// The selections, sets and maps each hold references of their own, so an entity is not released
// until all of them have let go. A second call, such as the destructor's after an explicit one,
// finds nothing left to do.
void DrmDomainConfig::Clear() {
   _hostsWithStats.clear();
   _vmsWithStats.clear();
   _groups.clear();
   _vms.clear();
   _hosts.clear();
   _objects.clear();
   _vmsByKey.clear();
   _rootGroup = nullptr;
   while (!_spareVms.empty()) {
      Pelion::Ref<DrmVm> vm = _spareVms.front();
      RemoveVm(vm.Get());
      _spareVms.pop_front();
   }
}

// A minimal dump holds the header line and the powering-on VMs, without hosts, groups or side
// tables. Without a root group its id is written as all ones.
void DrmDomainConfig::Dump(FILE* file, bool minimal) const {
   std::fprintf(file, "DrmDomainConfig\t%d\t%d\t%llu\t%llu\n", _threshold, _threshold2,
                U(_rootGroup ? _rootGroup->GetId() : kDrmNoId), U(_time));
   if (minimal) {
      std::fputs(" ------Minimal Dump: Powering on VMs ------ \n", file);
   } else {
      std::fprintf(file, "DrmDomainConfig::_hosts\t%zu\n", _hosts.size());
      for (const auto& host : _hosts) {
         host->Dump(file);
      }
   }
   // The count is that of the whole set in a minimal dump too: with 200 VMs of which 3 are
   // powering on, it reads 200 and 3 records follow.
   std::fprintf(file, "DrmDomainConfig::_vms\t%zu\n", _vms.size());
   for (const auto& vm : _vms) {
      if (!minimal || vm->_powerState == kDrmPoweringOn) {
         vm->Dump(file);
      }
   }
   if (minimal) {
      std::fputs(" ------End Minimal Dump: Powering on VMs ------ \n", file);
      return;
   }
   std::fprintf(file, "DrmDomainConfig::_groups\t%zu\n", _groups.size());
   for (const auto& group : _groups) {
      group->Dump(file);
   }
   // Ids are enough here, because the full records of hosts and VMs stand above.
   DumpIds("DrmDomainConfig::_hostsWithStats", _hostsWithStats, file);
   DumpIds("DrmDomainConfig::_vmsWithStats", _vmsWithStats, file);
   // No datastore entity exists in this system.
   std::fprintf(file, "DrmDomainConfig::_datastores\t%zu\n", size_t{0});
   std::fprintf(file, "DrmDomainConfig::_storageProfiles\t%zu\n", _storageProfiles.size());
   for (const auto& profile : _storageProfiles) {
      std::fprintf(file, "DrmDomainConfig::profile\t%s\n", DrmDumpText(profile));
   }
   std::fprintf(file, "DrmDomainConfig::PendingActions\t%zu\n", _pendingRecommendations.size());
   for (const auto& rec : _pendingRecommendations) {
      rec->Dump(file);
   }
   std::fprintf(file, "DrmDomainConfig::_vmForkParent2HostIds\t%zu\n",
                _vmForkParent2HostIds.size());
   for (const auto& [fork, hosts] : _vmForkParent2HostIds) {
      std::fprintf(file, "DrmDomainConfig::ForkParent\t%s\n", DrmDumpText(fork));
      DumpIdSet(hosts, file);
   }
   std::fprintf(file, "DrmDomainConfig::_vmForkChild2Parents\t%zu\n", _vmForkChild2Parents.size());
   for (const auto& [fork, parents] : _vmForkChild2Parents) {
      std::fprintf(file, "DrmDomainConfig::ForkChild\t%s\n", DrmDumpText(fork));
      std::fprintf(file, "DrmDomainConfig::NumOfParents\t%zu\n", parents.size());
      for (const auto& parent : parents) {
         parent->Dump(file);
      }
   }
   DumpNamedIdSet(_inQuarantine, file, "DrmDomainConfig::_inQuarantine");
   DumpNamedIdSet(_enteringQuarantine, file, "DrmDomainConfig::_enteringQuarantine");
   DumpNamedIdSet(_exitingQuarantine, file, "DrmDomainConfig::_exitingQuarantine");
   DumpNamedIdSet(_enteringMaintenanceMode, file, "DrmDomainConfig::_enteringMaintenanceMode");
   DumpNamedIdSet(_allQuarantinedExceptMaint, file, "DrmDomainConfig::_allQuarantinedExceptMaint");
   std::fprintf(file, "DrmDomainConfig::_isInfraUpdateHaEnabled\t%d\n",
                _isInfraUpdateHaEnabled ? 1 : 0);
   std::fprintf(file, "DrmDomainConfig::_isInfraUpdateHaAuto\t%d\n", _isInfraUpdateHaAuto ? 1 : 0);
   std::fprintf(file, "DrmDomainConfig::_proactiveLodarEnabled\t%d\n",
                _proactiveLodarEnabled ? 1 : 0);
}

} // namespace Lodar
