// Which VMs of a batch go on, and in which order: duplicates, requests that make no sense
// against the inventory and the snapshot, and restart-priority tiers.
#include "qor/csi/kel/placement/LocalDrmWrapperPlacementEngine.h"

#include "gen/csi/PlacementRequestEntry.h"
#include "ostra/Array.h"
#include "pelion/core/Clock.h"
#include "pelion/core/Exception.h"
#include "qor/csi/kel/placement/PlacementLogger.h"
#include "qor/csi/kel/placement/PlacementTypes.h"

#include <algorithm>
#include <iterator>
#include <unordered_set>

namespace Csi::Placement {
namespace {

// The monotonic clock is compared in microseconds, while delays and time-outs are kept in seconds.
constexpr uint64_t kTierUsPerSecond = 1000000;

} // namespace

// Sorts the entries of the batch into VMs that go on and VMs refused with a reason. For each one
// that goes on, vmTypes and agentVmFlags get an entry under its key, which ProcessRestartPriority
// and the later steps look up.
void LocalDrmWrapperPlacementEngine::FilterPlacementRequests(
    Lodar::DrmSpi& context, const Batch& batch, bool valid,
    const std::set<std::string>& cancelledKeys, NotPlacedList& notPlaced, VmList& toPowerOn,
    VmTypes& vmTypes, AgentVmFlags& agentVmFlags) {
   toPowerOn.clear();
   std::unordered_map<std::string, bool> accessible;
   FilterInaccessibleVms(batch, accessible);
   const bool kessaEnabled = environment.isKessaEnabled && environment.isKessaEnabled();
   std::unordered_set<std::string> seen;
   for (const Pelion::Ref<Csi::PlacementRequest>& request : batch) {
      const Ostra::DataArray<Csi::PlacementRequestEntry>& entries = *request->GetEntries();
      for (uint32_t i = 0; i < entries.GetLength(); ++i) {
         const Csi::PlacementRequestEntry& entry = *entries.Get(i);
         const std::string& key = entry.GetVmCfgPath();
         const std::string& type = entry.GetTypeProperty();
         // The first entry for a key decides, even if it was refused. A second one in the same
         // batch is dropped without a report of its own.
         if (!seen.insert(key).second) {
            continue;
         }
         auto access = accessible.find(key);
         // A key without an answer counts as accessible. This comes before the test of the
         // snapshot, so an inaccessible VM is reported as such even when the snapshot is invalid.
         if (kessaEnabled && access != accessible.end() && !access->second) {
            LogAt(kLogVerbose, "%1 VM %2 is not currently accessible",
                  "[LocalDrmWapperPlacementEngine::FilterPlacementRequests]", key);
            AddNotPlacedVmInfo(key, kVmInaccessible, type,
                               NewPlacementFault(kCannotAccessVmConfigFault).Get(), notPlaced);
            continue;
         }
         // Without a valid snapshot every remaining VM is refused here, and toPowerOn stays empty.
         if (!valid) {
            AddNotPlacedVmInfo(key, kVmCannotPlace, type,
                               NewPlacementFault(kInvalidStateFault).Get(), notPlaced);
            continue;
         }
         Pelion::Ref<Ostra::MethodFault> fault;
         PlacementVm vm;
         bool isAgentVm = false;
         if (!CheckOnePlacementRequest(context, key, type, fault, vm, isAgentVm)) {
            AddNotPlacedVmInfo(key, kInvalidRequest, type, fault.Get(), notPlaced);
            continue;
         }
         toPowerOn.push_back(std::move(vm));
         vmTypes[key] = type;
         agentVmFlags[key] = isAgentVm;
      }
   }
   // Runs once all VMs are known, since tiers are formed across the requests of the batch.
   ProcessRestartPriority(vmTypes, cancelledKeys, toPowerOn, notPlaced);
}

// Asks in one call about all VMs of the batch that are on such a datastore. It fills accessible
// only for VMs that got an answer; with the feature off, no such VMs or a failed check, the map
// stays empty and no VM is held back.
void LocalDrmWrapperPlacementEngine::FilterInaccessibleVms(
    const Batch& batch, std::unordered_map<std::string, bool>& accessible) {
   constexpr const char* kTag = "[LocalDrmWrapperPlacementEngine::FilterInaccessibleVms]";
   if (!environment.isKessaEnabled || !environment.isKessaEnabled() ||
       !environment.checkVmFileAccessibility) {
      return;
   }
   std::map<std::string, std::string> keyMap;
   std::vector<std::string> queries;
   for (const Pelion::Ref<Csi::PlacementRequest>& request : batch) {
      const Ostra::DataArray<Csi::PlacementRequestEntry>& entries = *request->GetEntries();
      for (uint32_t i = 0; i < entries.GetLength(); ++i) {
         const std::string& key = entries.Get(i)->GetVmCfgPath();
         if (environment.isOnKessaDatastore && environment.isOnKessaDatastore(key)) {
            // The check wants the path with an empty datastore prefix: "a/b.vmx" is asked as
            // "[]a/b.vmx". The map leads from the answer back to the key.
            const std::string query = "[]" + key;
            // A VM named in several requests is asked about once.
            if (keyMap.emplace(query, key).second) {
               queries.push_back(query);
            }
         }
      }
   }
   if (queries.empty()) {
      return;
   }
   std::vector<LocalEngineEnvironment::FileAccess> answers;
   try {
      answers = environment.checkVmFileAccessibility(queries);
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "%1 Error checking Vm File Access: %2, operation will be retried", kTag,
            e.what());
      // Nothing was recorded yet, so a failed check lets all VMs go on instead of refusing them.
      return;
   }
   std::map<std::string, Pelion::Ref<Ostra::MethodFault>> inaccessible;
   for (const LocalEngineEnvironment::FileAccess& answer : answers) {
      auto found = keyMap.find(answer.vmId);
      if (found == keyMap.end()) {
         continue;
      }
      const std::string& vm = found->second;
      bool ok = answer.accessible;
      // An error text outweighs the accessible flag of the same answer.
      if (!answer.error.empty()) {
         LogAt(kLogWarning, "%1 Fault checking Vm %2 File Access: %3, assume VM inaccessible", kTag,
               vm, answer.error);
         ok = false;
      }
      accessible[vm] = ok;
      if (!ok) {
         inaccessible[vm] = NewPlacementFault(kCannotAccessVmComponentFault);
      }
   }
   // One event for all inaccessible VMs of the batch, and none if there are none.
   if (!inaccessible.empty() && environment.sendNotEnoughResourceEvent) {
      environment.sendNotEnoughResourceEvent(inaccessible);
   }
}

// Tests one request against the inventory and the snapshot. On true, vm and isAgentVm describe the
// VM; on false, fault is always set. It is not a pure test: for a secondary's restart it may take
// a VM out of the snapshot.
bool LocalDrmWrapperPlacementEngine::CheckOnePlacementRequest(
    Lodar::DrmSpi& context, const std::string& key, const std::string& type,
    Pelion::Ref<Ostra::MethodFault>& fault, PlacementVm& vm, bool& isAgentVm) {
   constexpr const char* kTag = "DrmPE::CheckOnePlacementRequest";
   Lodar::DrmDomainConfig& domain = *context._domain;
   const bool inSnapshot = domain.GetVmByKey(key) != nullptr;
   const bool found = dataSource->FindVm(key, vm, isAgentVm);
   Lodar::DrmVm* partnerEntity = nullptr;
   if (found && vm.ftPartnerKey.IsSet()) {
      partnerEntity = domain.GetVmByKey(*vm.ftPartnerKey);
      // A VM with an FT partner is never treated as an agent VM, whatever the inventory says.
      isAgentVm = false;
   }
   if (!found) {
      LogAt(kLogVerbose, "[%1] Vm %2 is not in inventory.", kTag, key);
      fault = NewPlacementFault(kManagedObjectNotFoundFault);
      return false;
   }
   // Pending placements sit in the snapshot as running VMs, so this also catches a failover that
   // is already on its way.
   if (type == "VmFailover" && inSnapshot) {
      LogAt(kLogVerbose,
            "[%1] Vm %2 to be failed over but is already in snapshot or has a pending execution - "
            "won't place.",
            kTag, key);
      fault = NewPlacementFault(kInvalidPowerStateFault);
      return false;
   }
   // The request names the primary, so the tests look at the primary: it must need a secondary,
   // have a partner other than itself, and be in the snapshot.
   if (type == "FtRestartSecondary") {
      if (vm.ftRole != PlacementVm::kFtPrimary || vm.ftState != PlacementVm::kFtNeedSecondary) {
         LogAt(
             kLogVerbose,
             "[%1] Vm %2 is to restart secondary but it is not a needSecondary primary: ftState = "
             "%3",
             kTag, key, vm.ftState);
         fault = NewPlacementFault(kInvalidStateFault);
         return false;
      }
      if (!vm.ftPartnerKey.IsSet() || *vm.ftPartnerKey == key) {
         LogAt(kLogVerbose,
               "[%1] Vm %2 is to restart secondary but its pair config %3 is not correct", kTag,
               key, vm.ftPartnerKey.IsSet() ? *vm.ftPartnerKey : std::string("<unset>"));
         fault = NewPlacementFault(kInvalidStateFault);
         return false;
      }
      if (!inSnapshot) {
         LogAt(kLogVerbose,
               "[%1] Vm %2 is to restart secondary but it is not included in snapshot.", kTag, key);
         fault = NewPlacementFault(kInvalidPowerStateFault);
         return false;
      }
      if (partnerEntity != nullptr) {
         LogAt(kLogVerbose,
               "[%1] Vm %2 is to restart secondary but the secondary is already powered on in "
               "snapshot, remove it",
               kTag, key);
         // The old secondary would otherwise keep its place in the snapshot next to the new one.
         // The removal lasts for the rest of the batch, so requests checked later no longer see
         // that VM.
         domain.RemoveVm(partnerEntity);
      }
   }
   // A secondary may be named directly only in a failover; its restart is asked for through the
   // primary.
   if (vm.ftRole == PlacementVm::kFtSecondary && type != "VmFailover") {
      LogAt(kLogVerbose, "[%1] Request type %2 is invalid for secondary %3", kTag, type, key);
      fault = NewPlacementFault(kInvalidStateFault);
      return false;
   }
   return true;
}

// Drops VMs whose restart is disabled, groups the rest by restart priority, lets the tier gate
// hold some back and writes toPowerOn anew, highest tier first. Each key in toPowerOn must be in
// vmTypes, as at() throws otherwise.
void LocalDrmWrapperPlacementEngine::ProcessRestartPriority(
    const VmTypes& vmTypes, const std::set<std::string>& cancelledKeys, VmList& toPowerOn,
    NotPlacedList& notPlaced) {
   constexpr const char* kTag = "DrmPE::ProcessRestartPriority";
   std::set<std::string> keys;
   for (const PlacementVm& vm : toPowerOn) {
      keys.insert(vm.key);
   }
   std::map<std::string, bool> enabled;
   std::map<std::string, int32_t> priority;
   // One query for all keys. A key that gets no answer reads as disabled in the lookup below and
   // is refused.
   dataSource->GetRestartPriorities(keys, enabled, priority);
   TierMap tiers;
   std::map<std::string, PlacementVm> cancelled;
   // The records move into their tiers and back: toPowerOn is rebuilt from the tiers below.
   for (PlacementVm& vm : toPowerOn) {
      const std::string& type = vmTypes.at(vm.key);
      int32_t typeValue = kVmFailover;
      ParsePlacementType(type, typeValue);
      if (type == "FtRestartSecondary" || type == "FtReserveSecondary" ||
          type == "FtReserveFailover") {
         // A secondary's restart does not follow its primary's restart priority: the placement
         // manager and the action scheduler take it as always enabled in this tier, so refusing
         // it here would drop a request they keep asking for.
         priority[vm.key] = dataSource->GetFtSecondaryPriority();
         enabled[vm.key] = true;
      }
      if (!enabled[vm.key]) {
         LogAt(kLogVerbose, "[%1] Vm %2 is restart disabled", kTag, vm.key);
         AddNotPlacedVmInfo(vm.key, kVmCannotPlace, type,
                            NewPlacementFault(kInvalidStateFault).Get(), notPlaced);
         continue;
      }
      // A VM that lost its reservation in this batch is set aside, to go behind the others of its
      // tier. Requests that are themselves reservations keep their place.
      if (!IsReservationType(typeValue) && cancelledKeys.count(vm.key) > 0) {
         // The slot is looked up while vm still owns its key; after the move the record must not
         // be read again. The same goes for the tier below.
         PlacementVm& slot = cancelled[vm.key];
         slot = std::move(vm);
      } else {
         VmList& tier = tiers[priority[vm.key]];
         tier.push_back(std::move(vm));
      }
   }
   // Appended in key order, since the map is sorted by key.
   for (auto& [key, vm] : cancelled) {
      tiers[priority[key]].push_back(std::move(vm));
   }
   if (dataSource->GetWaitForReadyCondition()) {
      RunTierGate(tiers, notPlaced);
   }
   toPowerOn.clear();
   for (auto& [tier, vms] : tiers) {
      LogAt(kLogVerbose, "[%1] %2 Vms have priority %3", kTag, vms.size(), tier);
      // Tiers come in rising order and each goes to the front, so the highest ends up first and
      // the order within a tier is kept. Tier 1 with c and tier 3 with a and b give a, b, c.
      toPowerOn.insert(toPowerOn.begin(), std::make_move_iterator(vms.begin()),
                       std::make_move_iterator(vms.end()));
   }
}

// Starts to track a VM that must become ready before lower tiers may go on. The priority is used
// as an index into tierPendingCounts; RunTierGate passes only 0 to 6.
void LocalDrmWrapperPlacementEngine::AddTierEntry(int32_t priority, const std::string& key,
                                                  uint64_t now) {
   const bool ready = dataSource->IsVmReady(key);
   const int32_t delay = dataSource->GetVmPostReadyDelay(key);
   // Ready and with no delay to wait for, the VM would hold nobody back, so it gets no entry.
   if (ready && delay == 0) {
      return;
   }
   TierEntry entry;
   entry.priority = priority;
   entry.ready = ready;
   entry.postReadyDelay = delay;
   entry.timeout = dataSource->GetVmRestartPriorityTimeout(key);
   // Zero means not seen ready yet; RefreshTierEntries fills in the time later.
   entry.readyTime = ready ? now : 0;
   entry.created = now;
   entry.counted = true;
   tierEntries[key] = entry;
   ++tierPendingCounts[priority];
}

bool LocalDrmWrapperPlacementEngine::TierEntryTimedOut(const TierEntry& entry, uint64_t now) {
   // From creation until the gate first considers the VM: an entry whose VM never reaches
   // its tier again must not hold lower tiers back for ever.
   const uint64_t since = entry.firstConsidered != 0 ? entry.firstConsidered : entry.created;
   // With a start at 5000000 and a time-out of 600 seconds, the entry runs out at 605000000. A
   // negative time-out counts as 0, so the entry has run out at once.
   return since + static_cast<uint64_t>(std::max(entry.timeout, 0)) * kTierUsPerSecond <= now;
}

// Brings the entries kept from earlier batches up to date and counts afresh how many VMs hold each
// tier. It must run before new entries are added, as it sets all counts to zero.
void LocalDrmWrapperPlacementEngine::RefreshTierEntries(uint64_t now) {
   constexpr const char* kTag = "DrmPE::RefreshTierEntries";
   // The exchange stands first so that the mark is cleared even when there are no entries;
   // otherwise it would wipe the entries of a later batch.
   if (tierEntriesStale.exchange(false) && !tierEntries.empty()) {
      LogAt(kLogVerbose, "[%1] Dropping %2 tier entries of an earlier mastership", kTag,
            tierEntries.size());
      tierEntries.clear();
   }
   tierPendingCounts.fill(0);
   for (auto it = tierEntries.begin(); it != tierEntries.end();) {
      TierEntry& entry = it->second;
      entry.ready = dataSource->IsVmReady(it->first);
      // The delay runs from the first time the gate saw the VM ready, not from the moment it
      // became so.
      if (entry.ready && entry.readyTime == 0) {
         entry.readyTime = now;
      }
      // Seen ready at 10000000 with a delay of 30 seconds, the entry goes away at the first
      // refresh from 40000000 on.
      if (entry.ready &&
          entry.readyTime + static_cast<uint64_t>(entry.postReadyDelay) * kTierUsPerSecond <= now) {
         it = tierEntries.erase(it);
         continue;
      }
      // A VM that nobody restarts any more might never turn ready, and would hold lower tiers
      // until its time-out.
      if (!dataSource->IsVmInRestartFlow(it->first)) {
         LogAt(kLogVerbose, "[%1] Vm %2 is no longer restarted; it holds no tier back", kTag,
               it->first);
         it = tierEntries.erase(it);
         continue;
      }
      // An entry that ran out stays in the map but is no longer counted. MarkConsidered may count
      // it again.
      entry.counted = !TierEntryTimedOut(entry, now) && entry.priority >= 0 && entry.priority < 7;
      if (entry.counted) {
         ++tierPendingCounts[entry.priority];
      }
      ++it;
   }
}

// Notes when the gate first reaches the VM's tier. Only the first call per entry has an effect, so
// repeated batches cannot push the time-out further away.
void LocalDrmWrapperPlacementEngine::MarkConsidered(const std::string& key, uint64_t now) {
   auto entry = tierEntries.find(key);
   if (entry == tierEntries.end() || entry->second.firstConsidered != 0) {
      return;
   }
   TierEntry& held = entry->second;
   held.firstConsidered = now;
   // Its time-out starts again now; one that ran out since creation holds its tier again.
   if (!held.counted && !TierEntryTimedOut(held, now) && held.priority >= 0 && held.priority < 7) {
      held.counted = true;
      ++tierPendingCounts[held.priority];
   }
}

// A VM may go once none of its dependencies has an entry that is still within its time-out. A
// dependency without an entry counts as satisfied.
bool LocalDrmWrapperPlacementEngine::DependenciesSatisfied(const std::string& key, uint64_t now) {
   std::vector<std::string> deps;
   dataSource->GetVmDependencies(key, deps);
   for (const std::string& dep : deps) {
      auto entry = tierEntries.find(dep);
      // A dependency that never turns ready stops holding its dependents once its restart
      // priority time-out has run out, as it does for lower tiers.
      if (entry != tierEntries.end() && !TierEntryTimedOut(entry->second, now)) {
         return false;
      }
   }
   return true;
}

// Lets tiers through from 5 down to 1 and stops below the first one that still has VMs to wait
// for. VMs held back leave their tier and are reported as waiting; tiers outside this range are
// not held back here.
void LocalDrmWrapperPlacementEngine::RunTierGate(TierMap& tiers, NotPlacedList& notPlaced) {
   const uint64_t now = Pelion::System::GetMonotonicTime();
   RefreshTierEntries(now);
   for (const auto& [tier, vms] : tiers) {
      if (tier < 0 || tier >= 7) {
         continue;
      }
      for (const PlacementVm& vm : vms) {
         // All tiers are entered before the first is judged, so that VMs of one batch see each
         // other as dependencies. An entry that exists keeps its times.
         if (tierEntries.count(vm.key) == 0) {
            AddTierEntry(tier, vm.key, now);
         }
      }
   }
   bool ready = true;
   for (int32_t tier = 5; tier >= 1; --tier) {
      auto found = tiers.find(tier);
      if (ready) {
         if (found != tiers.end()) {
            VmList kept;
            for (const PlacementVm& vm : found->second) {
               // Comes before the dependency check, so a VM that waits for a dependency has its
               // time-out started as well.
               MarkConsidered(vm.key, now);
               if (DependenciesSatisfied(vm.key, now)) {
                  kept.push_back(vm);
               } else {
                  AddNotPlacedVmInfo(vm.key, kWaitingForDependencies, "VmFailover",
                                     NewPlacementFault(kInvalidStateFault).Get(), notPlaced);
               }
            }
            found->second.swap(kept);
         }
         // Judged after the tier's own VMs were let through, so they hold the lower ones in the
         // same batch. With a in tier 5 and b in tier 3, neither ready, a goes on and b waits
         // until a later batch finds a ready or timed out. A tier with no VMs in this batch can
         // still hold others back through older entries.
         ready = tierPendingCounts[tier] == 0;
         LogAt(kLogVerbose, "Priority tier %1 is %2", tier, ready ? "ready" : "not ready");
      } else if (found != tiers.end()) {
         for (const PlacementVm& vm : found->second) {
            AddNotPlacedVmInfo(vm.key, kWaitingForDependencies, "VmFailover",
                               NewPlacementFault(kInvalidStateFault).Get(), notPlaced);
         }
         found->second.clear();
      }
   }
}

} // namespace Csi::Placement
