// Whole-model reads under the inventory lock: the hosts with their running VMs for placement,
// and the hosts each VM is compatible with.
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"

#include <map>
#include <utility>

namespace Csi::Inventory {

// Gives callers a picture of the inventory that they can use after the lock is released.
// GetHostsAndVms copies the host and VM objects in one hold of the lock, so its three results
// belong together. The restart and Lumo entry points take the lock and pass their own mask table
// to ComputeCompatMap, which relies on that hold. There a VM's index leads to a mask, the mask to
// host names, and the names are then filtered by component health for that VM.
void InventoryManagerImpl::GetHostsAndVms(HostMap& hostsOut, HostVmMap& hostVmsOut,
                                          AgentVmMap& agentVmsOut) {
   hostsOut.clear();
   hostVmsOut.clear();
   agentVmsOut.clear();
   QorLocker hold(*inventoryLock);
   const std::string& localId = GetHostId();
   for (const auto& [id, host] : hosts) {
      // A new object, so later changes to the inventory's host do not show in the caller's copy.
      hostsOut[id] = new Host(*host);
      const auto listed = hostVms.find(id);
      if (listed == hostVms.end()) {
         continue;
      }
      // Creates the entry even if each VM is then skipped. A host with no list in the inventory
      // gets no entry at all, so callers must cope with both a missing key and an empty list.
      VmList& list = hostVmsOut[id];
      for (const Pelion::Ref<Vm>& vm : listed->second) {
         // The local host agent's word on power is the one that counts for this host.
         if (id == localId &&
             (!vm->localPowerState.IsSet() || vm->localPowerState.GetValue() == kPoweredOff)) {
            continue;
         }
         // This only warns; the VM is still added to the list below.
         if (vm->connectionState.IsSet() && vm->connectionState.GetValue() != 0) {
            InvtLog(Pelion::Service::kLogWarning, "%1 Including invalid powered on vm: %2",
                    "[InventoryManagerImpl::GetHostsAndVms]", vm->id);
         }
         list.push_back(Pelion::Ref<Vm>(new Vm(*vm)));
      }
   }
   agentVmsOut = agentVms;
}

void InventoryManagerImpl::ComputeRestartCompatMap(const std::set<std::string>& vmIds,
                                                   CompatSets& out) {
   QorLocker hold(*inventoryLock);
   // With the Lumo flag false, component health is judged for the queried VM itself, even if it is
   // an FT primary.
   ComputeCompatMap(vmIds, compatibility.restart, false, out);
}

void InventoryManagerImpl::ComputeLumoCompatMap(const std::set<std::string>& vmIds,
                                                CompatSets& out) {
   QorLocker hold(*inventoryLock);
   // The true flag turns on the FT primary rule, by which the secondary may decide which hosts are
   // healthy.
   ComputeCompatMap(vmIds, compatibility.lumo, true, out);
}

// The caller must hold inventoryLock, since the compatibility data and the Locked helpers are used
// without taking it here. A VM without an index or a mask gets no key in the result, while one
// whose hosts are all unhealthy gets a key with an empty list.
void InventoryManagerImpl::ComputeCompatMap(const std::set<std::string>& vmIds,
                                            const std::unordered_map<int32_t, CompatMask>& masks,
                                            bool lumo, CompatSets& out) {
   const char kTag[] = "[InventoryManagerImpl::ComputeCompatMap]";
   using Pelion::Service::kLogError;
   using Pelion::Service::kLogVerbose;
   out.clear();
   // The dictionary names hosts as the cluster manager does, this host included.
   std::string clusterLocalId;
   if (Pelion::Ref<Csi::Cluster::ClusterManager> cluster = Csi::Cluster::GetClusterManager()) {
      cluster->GetHostId(clusterLocalId);
   }
   const std::string& localId = GetHostId();
   const VmMetadataUtils::QuickDictionary* dictionary = compatibility.dictionary.Get();
   // Most VMs of a cluster share a few masks: each distinct one is expanded once.
   using SharedHosts = std::shared_ptr<const std::vector<std::string>>;
   // The bit count is part of the key because equal bytes with a different count can cover a
   // different set of hosts.
   std::map<std::pair<uint32_t, std::vector<uint8_t>>, SharedHosts> expanded;
   // Stands in for a lookup when there is no dictionary. It belongs to no map and must not be
   // compared with one's end, which is why the null test comes first in the condition below.
   const std::unordered_map<std::string, int32_t>::const_iterator noIndex;
   for (const std::string& vmId : vmIds) {
      const auto index = dictionary != nullptr ? dictionary->vmIndexes.find(vmId) : noIndex;
      if (dictionary == nullptr || index == dictionary->vmIndexes.end()) {
         InvtLog(Pelion::Service::kLogWarning,
                 "%1 VM %2 isn't in compat dictionary. Return empty compat set.", kTag, vmId);
         continue;
      }
      const auto mask = masks.find(index->second);
      if (mask == masks.end()) {
         InvtLog(kLogError, "%1 VM %2 isn't in compat map. Return empty compat set.", kTag, vmId);
         continue;
      }
      SharedHosts& cached = expanded[{mask->second.bitCount, mask->second.bytes}];
      // A null pointer means not expanded yet. A mask with no bits set leaves a pointer to an
      // empty list, so it is not expanded again.
      if (!cached) {
         auto list = std::make_shared<std::vector<std::string>>();
         for (uint32_t bit = 0; bit < mask->second.bitCount; ++bit) {
            if (!mask->second.IsSet(bit)) {
               continue;
            }
            const auto name = dictionary->hostNames.find(int32_t(bit));
            std::string host = name != dictionary->hostNames.end() ? name->second : std::string();
            // The local host's cluster name is replaced by the inventory's own id for it, the form
            // that the inventory's lookups use. Without a cluster manager the name is empty and no
            // host is renamed.
            if (!clusterLocalId.empty() && host == clusterLocalId) {
               host = localId;
            }
            list->push_back(std::move(host));
         }
         cached = std::move(list);
      }
      SharedHosts& result = out[vmId];
      // The list is shared with the cache and with other VMs of the same mask; it is const, so no
      // holder can change it for the others.
      result = cached;

      // A live move of an SMP-FT primary is decided by where its secondary's storage is.
      std::string decidingVm = vmId;
      const Vm* vm = lumo ? FindVmLocked(vmId) : nullptr;
      if (vm != nullptr && vm->vmType == kFtPrimary) {
         if (vm->isCptFt == kFlagUnset) {
            InvtLog(kLogError, "%1 FT VM %2 does not have IsCptFt optional boolean set.", kTag,
                    vmId);
         }
         // Only an explicit false exempts the primary: an unset flag is logged above and then
         // handled like true.
         if (vm->isCptFt != kFlagFalse) {
            if (vm->ftPairCfg.IsSet()) {
               decidingVm = vm->ftPairCfg.GetValue();
               InvtLog(kLogVerbose,
                       "%1 Get the secondary VM (%2) for SMP-FT primary VM which is queried for "
                       "Lumo compat set.",
                       kTag, decidingVm);
            } else {
               InvtLog(kLogError,
                       "%1 SMP-FT primary VM %2 has no ftPairConfig. Empty Lumo compat set will "
                       "be returned.",
                       kTag, vmId);
               decidingVm.clear();
            }
         }
      }

      auto healthy = std::make_shared<std::vector<std::string>>();
      std::string text;
      uint64_t excluded = 0;
      for (size_t i = 0; i < cached->size(); ++i) {
         const std::string& host = (*cached)[i];
         if (!IsHostComponentHealthyForVmLocked(host, decidingVm)) {
            ++excluded;
            continue;
         }
         if (i > 0) {
            text += ", ";
         }
         text += host;
         healthy->push_back(host);
      }
      InvtLog(kLogVerbose, "%1 Compat list for %2: %3.", kTag, vmId, text);
      // Only this VM's pointer is replaced, never the cached list. If 1 of 4 hosts is unhealthy
      // for it, it gets its own list of 3, and the next VM with the same mask starts from all 4
      // again.
      if (excluded > 0) {
         result = std::move(healthy);
         InvtLog(Pelion::Service::kLogInfo, "%1 %2 hosts excluded due to component failures.", kTag,
                 excluded);
      }
   }
}

} // namespace Csi::Inventory
