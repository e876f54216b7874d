// The algorithm passes, from strict to relaxed, and the recommendation built from the first
// recommendation of the last pass.
#include "qor/csi/kel/placement/LocalDrmWrapperPlacementEngine.h"

#include "ostra/Array.h"
#include "pelion/core/Exception.h"
#include "qor/csi/kel/placement/PlacementLogger.h"
#include "qor/lodar/algo/drmAction.h"
#include "qor/lodar/algo/drmRecommendation.h"

#include <unordered_map>
#include <utility>

namespace Csi::Placement {
namespace {

constexpr const char* kPassesTag = "DrmPE::InvokeLodarMultiplePasses";

// Limits the VM to `include` among its original compatible hosts (all of them when `include`
// is empty), without `exclude`; `useAll` gives back every original host.
void ApplyHostPreference(const std::set<std::string>& include, const std::set<std::string>& exclude,
                         const Lodar::DrmIdSet& origCompatible,
                         const Lodar::DrmIdSet& origPreferred,
                         const LocalDrmWrapperPlacementEngine::HostIndex& hostIndex, bool useAll,
                         Lodar::DrmVm& vm) {
   // Both sets are rebuilt from the originals on each call, so a looser call is not held back by
   // an earlier, stricter one. With compatible {1, 2, 3}, preferred {1}, `include` naming hosts 2
   // and 3 and `exclude` naming 3, the VM ends with compatible {2} and no preferred host. An empty
   // result stays empty.
   vm._compatibleHosts.clear();
   vm._preferredHosts.clear();
   if (useAll || include.empty()) {
      vm._compatibleHosts = origCompatible;
      vm._preferredHosts = origPreferred;
      if (useAll) {
         return;
      }
   }
   for (const std::string& key : include) {
      // Hosts outside the snapshot or the VM's original compatible set are passed over, so a
      // preference can narrow the choice but not widen it.
      auto found = hostIndex.find(key);
      if (found == hostIndex.end()) {
         continue;
      }
      const uint64_t id = found->second->GetId();
      if (origCompatible.count(id) > 0) {
         vm._compatibleHosts.insert(id);
         if (origPreferred.count(id) > 0) {
            vm._preferredHosts.insert(id);
         }
      }
   }
   for (const std::string& key : exclude) {
      auto found = hostIndex.find(key);
      if (found != hostIndex.end() && origCompatible.count(found->second->GetId()) > 0) {
         vm._compatibleHosts.erase(found->second->GetId());
         vm._preferredHosts.erase(found->second->GetId());
      }
   }
}

} // namespace

// Gives the key under which a VM's outcome is reported. A secondary is requested under its
// primary's key, so a non-primary VM with exactly one enabled group member takes the key of that
// member, whose id AddToBePlacedVmsToSnapshot puts there. If the member is not in the domain, the
// VM's own key is used.
std::string LocalDrmWrapperPlacementEngine::GetVmKeyForResult(Lodar::DrmSpi& context,
                                                              const Lodar::DrmVm& vm) {
   if (vm._ftInfo && !vm._ftInfo->_isPrimary && vm._ftInfo->_enabledVmsInGroup.size() == 1) {
      const Lodar::DrmVm* primary = context._domain->GetVm(*vm._ftInfo->_enabledVmsInGroup.begin());
      if (primary != nullptr) {
         return primary->_vmKey;
      }
   }
   return vm._vmKey;
}

// Runs the algorithm once over the whole batch. A Pelion::Exception from the run does not reach
// the caller: it becomes a not-placed report for each VM with a known type, so callers judge a run
// by `unplaced`. Neither output list is cleared on entry, so they have to be emptied before a
// repeated run.
void LocalDrmWrapperPlacementEngine::InvokeLodarAlgorithmForPlacement(
    Lodar::DrmSpi& context, const DrmVmList& vms, const VmTypes& vmTypes, NotPlacedList& unplaced,
    Lodar::DrmRecommendationList& recommendations) {
   constexpr const char* kTag = "DrmPE::InvokeLodarAlgorithmForPlacement";
   // The unchecked cast requires the context to carry a DrmRebalanceModule. The power option is
   // switched off in its configuration and not restored after the run.
   auto& module = static_cast<Lodar::DrmRebalanceModule&>(*context._module);
   module._clusterConfig->_options->_boolOpts[Lodar::kOptPower].value = false;
   Lodar::DrmInitPlaceGroupList groups;
   for (const Pelion::Ref<Lodar::DrmVm>& vm : vms) {
      Pelion::Ref<Lodar::DrmInitPlaceGroup> group(new Lodar::DrmInitPlaceGroup());
      Pelion::Ref<Lodar::DrmInitPlaceVm> entry(new Lodar::DrmInitPlaceVm(vm));
      entry->_vmId = vm->GetId();
      group->AddVm(entry);
      groups.push_back(group);
   }
   LogAt(kLogVerbose, "[%1] Calling mapVm to place %2 Vms", kTag, vms.size());
   ++lastBatchRuns;
   try {
      Lodar::DrmFaultMap faults;
      const int32_t result = Lodar::MapVm(module, groups, 2, recommendations, faults);
      if (result == Lodar::kDrmMapVmError) {
         LogAt(kLogError, "[%1] Algo returns error", kTag);
         NewPlacementFault(kInvalidStateFault)->Throw();
      }
      HandleLodarFault(faults, vms, context, vmTypes, unplaced);
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "[%1] Algorithm throws exception %2", kTag, e.what());
      // Recommendations written before the exception are dropped, so the batch is not reported as
      // both failed and placed.
      recommendations.clear();
      for (const Pelion::Ref<Lodar::DrmVm>& vm : vms) {
         const std::string key = GetVmKeyForResult(context, *vm);
         auto type = vmTypes.find(key);
         if (type != vmTypes.end()) {
            AddNotPlacedVmInfo(key, kVmCannotPlace, type->second,
                               NewPlacementFault(kInvalidStateFault).Get(), unplaced);
         }
      }
   }
}

// Tries the batch in up to four runs, loosening the limits of VMs the previous run left unplaced.
// Each run places the full batch again, so earlier placements can change. A VM with compatible
// hosts 1, 2 and 3, failover host 1 and failed host 2 that stays unplaced may use {1}, then {1,
// 3}, then {1, 2, 3}. Returns true as soon as one of the first three runs leaves nothing unplaced;
// after that, true means only that some recommendation exists, and `notPlaced` names the VMs left
// over.
bool LocalDrmWrapperPlacementEngine::InvokeLodarMultiplePasses(
    Lodar::DrmSpi& context, const DrmVmList& vmsAdded, const HostIndex& hostIndex,
    const VmTypes& vmTypes, NotPlacedList& notPlaced,
    Lodar::DrmRecommendationList& recommendations) {
   std::set<std::string> failoverHosts;
   dataSource->GetFailoverHosts(failoverHosts);
   // A VM's own host sets, kept from the first time a preference changes them; only the
   // preference changes them, and most batches place every VM without one.
   std::unordered_map<uint64_t, std::pair<Lodar::DrmIdSet, Lodar::DrmIdSet>> originals;
   const auto prefer = [&](const std::set<std::string>& include,
                           const std::set<std::string>& exclude, bool useAll, Lodar::DrmVm& vm) {
      auto [own, added] = originals.try_emplace(vm.GetId());
      // Saved only on the first call for a VM. Saving again later would record sets already
      // narrowed, and pass 3 could not give back the full list.
      if (added) {
         own->second = {vm._compatibleHosts, vm._preferredHosts};
      }
      ApplyHostPreference(include, exclude, own->second.first, own->second.second, hostIndex,
                          useAll, vm);
   };
   std::set<std::string> keys;
   std::unordered_map<std::string, Pelion::Ref<Lodar::DrmVm>> vmByKey;
   for (const Pelion::Ref<Lodar::DrmVm>& vm : vmsAdded) {
      keys.insert(GetVmKeyForResult(context, *vm));
   }
   std::map<std::string, std::string> types(vmTypes.begin(), vmTypes.end());
   std::map<std::string, std::set<std::string>> failedHosts;
   dataSource->GetFailedHosts(keys, types, failedHosts);
   auto failedOf = [&](const std::string& key) {
      auto found = failedHosts.find(key);
      return found == failedHosts.end() ? std::set<std::string>() : found->second;
   };
   for (const Pelion::Ref<Lodar::DrmVm>& vm : vmsAdded) {
      const std::string key = GetVmKeyForResult(context, *vm);
      const std::set<std::string> failed = failedOf(key);
      // Without failover hosts and failed hosts the preference gives back the VM's own sets.
      if (!failoverHosts.empty() || !failed.empty()) {
         prefer(failoverHosts, failed, false, *vm);
      }
      vmByKey[key] = vm;
   }
   NotPlacedList unplaced;
   if (!failoverHosts.empty()) {
      LogAt(kLogVerbose, "[%1] Pass1: respect host preference and %2 failover hosts", kPassesTag,
            failoverHosts.size());
      InvokeLodarAlgorithmForPlacement(context, vmsAdded, vmTypes, unplaced, recommendations);
      if (unplaced.empty()) {
         LogAt(kLogVerbose, "[%1] All Vms are placed (%2) in pass 1", kPassesTag, vmsAdded.size());
         return true;
      }
   }
   // Loosens only the VMs named in `reports`. The empty `include` lifts the failover restriction,
   // and `withFailed` also stops excluding the hosts in `failedHosts`.
   const auto relax = [&](const NotPlacedList& reports, bool useAll, bool withFailed) {
      for (const Pelion::Ref<Csi::NotPlacedVmInfo>& report : reports) {
         auto found = vmByKey.find(report->GetVm());
         if (found == vmByKey.end()) {
            continue;
         }
         prefer({}, withFailed ? std::set<std::string>() : failedOf(report->GetVm()), useAll,
                *found->second);
      }
   };
   LogAt(kLogVerbose, "[%1] Pass2: respect host preference but not failover hosts", kPassesTag);
   // Has to read `unplaced` before it is cleared. Without failover hosts pass 1 did not run, so
   // the list is empty and nothing is relaxed.
   relax(unplaced, false, false);
   unplaced.clear();
   recommendations.clear();
   InvokeLodarAlgorithmForPlacement(context, vmsAdded, vmTypes, unplaced, recommendations);
   if (unplaced.empty()) {
      LogAt(kLogVerbose, "[%1] All Vms are placed (%2) in pass 2", kPassesTag, vmsAdded.size());
      return true;
   }
   LogAt(kLogVerbose, "[%1] Pass3: use all compatible hosts", kPassesTag);
   relax(unplaced, true, true);
   unplaced.clear();
   recommendations.clear();
   InvokeLodarAlgorithmForPlacement(context, vmsAdded, vmTypes, unplaced, recommendations);
   if (unplaced.empty()) {
      LogAt(kLogVerbose, "[%1] All Vms are placed (%2) in pass 3", kPassesTag, vmsAdded.size());
      return true;
   }
   QorRuvo::ClusterAdvancedSettings advanced;
   dataSource->GetClusterAdvancedSettings(advanced);
   bool dropped = false;
   // Rules are given up only when the settings both respect them and treat them as soft, and only
   // for VMs that pass 3 left unplaced. Unlike the host sets, the cleared entries are not kept.
   if (advanced.respectVmVmAntiAffinityRules && advanced.treatVmVmAntiAffinityAsSoft) {
      for (const Pelion::Ref<Csi::NotPlacedVmInfo>& report : unplaced) {
         auto found = vmByKey.find(report->GetVm());
         if (found != vmByKey.end() && !found->second->_incompatibleVMs.empty()) {
            LogAt(kLogVerbose, "[%1] Dropping incompatible vms from %2", kPassesTag,
                  report->GetVm());
            found->second->_incompatibleVMs.clear();
            dropped = true;
         }
      }
   }
   // Without a dropped rule a fourth run would get the same input as pass 3, so the reports of
   // pass 3 are final and move behind those already in `notPlaced`.
   if (dropped) {
      LogAt(kLogVerbose,
            "[%1] Pass4: retry placing all vms dropping soft anti-affinity rules from unplaced vms",
            kPassesTag);
      recommendations.clear();
      InvokeLodarAlgorithmForPlacement(context, vmsAdded, vmTypes, notPlaced, recommendations);
   } else {
      notPlaced.splice(notPlaced.end(), unplaced);
   }
   return !recommendations.empty();
}

// Turns the placement actions of the first recommendation into four lists. VM keys, types and host
// positions run in parallel, and the positions point into a list that holds each used host once.
// Placing a on h1, b on h2 and c on h1 gives hosts [h1, h2] and positions [0, 1, 0]. Without
// recommendations the lists are set but empty.
Pelion::Ref<Csi::SimpleHostRecommendation>
LocalDrmWrapperPlacementEngine::BuildSimpleHostRecommendation(
    Lodar::DrmSpi& context, const Lodar::DrmRecommendationList& recommendations,
    const VmTypes& vmTypes) {
   Pelion::Ref<Csi::SimpleHostRecommendation> out(new Csi::SimpleHostRecommendation());
   Pelion::Ref<Ostra::Array<std::string>> hostIndexArray(new Ostra::Array<std::string>());
   Pelion::Ref<Ostra::Array<std::string>> vms(new Ostra::Array<std::string>());
   Pelion::Ref<Ostra::Array<std::string>> types(new Ostra::Array<std::string>());
   Pelion::Ref<Ostra::Array<int32_t>> hosts(new Ostra::Array<int32_t>());
   if (!recommendations.empty()) {
      Lodar::DrmActionList actions;
      recommendations.front()->GetActionsOfType(Lodar::kDrmActionInitPlace, actions);
      std::unordered_map<uint64_t, int32_t> positions;
      for (const Pelion::Ref<Lodar::DrmActionBase>& action : actions) {
         auto* place = dynamic_cast<Lodar::DrmActionInitPlace*>(action.Get());
         if (place == nullptr) {
            throw Pelion::TypeMismatchException();
         }
         const Lodar::DrmHost* host = context._domain->GetHost(place->_hostId);
         const Lodar::DrmVm* vm = context._domain->GetVm(place->_vmId);
         // The action is skipped before anything is appended, so the parallel lists keep equal
         // lengths.
         if (host == nullptr || vm == nullptr) {
            continue;
         }
         const std::string key = GetVmKeyForResult(context, *vm);
         // The size is read before the insertion, so a new host gets the next position, starting
         // at 0. For a known host emplace changes nothing and returns the position it already has.
         auto [position, added] =
             positions.emplace(host->GetId(), static_cast<int32_t>(positions.size()));
         if (added) {
            hostIndexArray->GetElements().push_back(host->GetName());
         }
         vms->GetElements().push_back(key);
         auto type = vmTypes.find(key);
         // A key without a type adds an empty string rather than nothing, which keeps the lists
         // aligned.
         types->GetElements().push_back(type == vmTypes.end() ? std::string() : type->second);
         hosts->GetElements().push_back(position->second);
      }
   }
   out->SetHostIndex(hostIndexArray.Get());
   out->SetVms(vms.Get());
   out->SetTypes(types.Get());
   out->SetRecommendedHosts(hosts.Get());
   return out;
}

} // namespace Csi::Placement
