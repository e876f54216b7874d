// A host change record applied to the inventory, with the inventory lock held.
#include "qor/csi/kel/inventory/InventoryChangeApplier.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"
#include "qor/csi/kel/service/ClusterManager.h"

#include <set>
#include <sstream>

namespace Csi::Inventory {
namespace {

using Csi::Notifications::HostStateChange;
using Pelion::Service::kLogInfo;
using Pelion::Service::kLogVerbose;

const char kSave[] = "[HostStateChange::SaveToInventory]";

std::string SlaveStateName(int32_t state) {
   static const char* const kNames[] = {"Live", "KELUnreachable", "Dead", "Partitioned",
                                        "Isolated"};
   return state >= 0 && state < 5 ? kNames[state] : std::to_string(state);
}

// Same size, and every key of `change` names the very same object in `host`.
template <typename Map> bool SameObjects(const Map& change, const Map& host) {
   if (change.size() != host.size()) {
      return false;
   }
   for (const auto& [key, value] : change) {
      const auto found = host.find(key);
      if (found == host.end() || found->second.Get() != value.Get()) {
         return false;
      }
   }
   return true;
}

// A NIC the host did not list, more bandwidth, or a virtual NIC that left.
bool NicCapacityIncreased(const PhysicalNicInfoMap& change, const PhysicalNicInfoMap& host) {
   for (const auto& [device, nic] : change) {
      const auto held = host.find(device);
      if (held == host.end() || nic->availableBandwidth > held->second->availableBandwidth) {
         return true;
      }
      for (const std::string& vnic : held->second->vnics) {
         if (nic->vnics.count(vnic) == 0) {
            return true;
         }
      }
   }
   return false;
}

std::string NicsText(const PhysicalNicInfoMap& nics) {
   std::ostringstream text;
   text << " pnic=";
   for (const auto& [device, nic] : nics) {
      text << "[" << device << " : " << nic->availableBandwidth << " :";
      for (const std::string& vnic : nic->vnics) {
         text << " " << vnic;
      }
      text << "] ";
   }
   return text.str();
}

// A null in the record equals an unset optional; true when the host's value changed.
bool ApplyLimit(const char* format, const std::string& key, const Csi::TriState<int32_t>& change,
                Pelion::Optional<int32_t>& held, bool& capacityIncreased) {
   if (!change.IsSet() || change.ToOptional() == held) {
      return false;
   }
   InvtLog(kLogVerbose, format, kSave, key, Csi::TriStateText(change));
   if (change.HasValue() && held.IsSet() && change.GetValue() > held.GetValue()) {
      capacityIncreased = true;
   }
   held = change.ToOptional();
   return true;
}

} // namespace

bool ApplyHostStateChange(HostStateChange& change, InventoryManagerImpl& manager) {
   std::string clusterHostId;
   if (Pelion::Ref<Csi::Cluster::ClusterManager> cluster = Csi::Cluster::GetClusterManager()) {
      cluster->GetHostId(clusterHostId);
   }
   const std::string key =
       change.hostId == kLocalHostId || (!clusterHostId.empty() && change.hostId == clusterHostId)
           ? std::string(kLocalHostId)
           : change.hostId;
   if (change.removed) {
      manager.RemoveHostsLocked({key});
      InvtLog(kLogVerbose, "%1 Removed host %2 from inventory", kSave, key);
      return true;
   }
   bool changed = false;
   Host* host = manager.FindHostLocked(key);
   if (host == nullptr) {
      Pelion::Ref<Host> added(new Host(key));
      manager.AddHostLocked(added);
      host = added.Get();
      InvtLog(kLogVerbose, "%1 Added host %2 to inventory", kSave, key);
      changed = true;
   }
   if (change.state.IsSet() && change.state.GetValue() != host->state) {
      InvtLog(kLogInfo, "%1 host %2 changed state: %3", kSave, key,
              SlaveStateName(change.state.GetValue()));
      host->state = change.state.GetValue();
      if (host->state == 3) {
         host->powerOnListVersion = 0;
      } else if (host->state == 0) {
         change.capacityIncreased = true;
      }
      changed = true;
   }
   const auto reserved = [&](const Pelion::Optional<int64_t>& value, int64_t& held) {
      if (value.IsSet() && value.GetValue() != held) {
         if (value.GetValue() < held) {
            change.capacityIncreased = true;
         }
         held = value.GetValue();
         changed = true;
      }
   };
   reserved(change.reservedMem, host->reservedMem);
   reserved(change.reservedCpu, host->reservedCpu);
   const auto unreserved = [&](const Pelion::Optional<int64_t>& value, int64_t& held) {
      if (value.IsSet() && value.GetValue() != held) {
         held = value.GetValue();
         changed = true;
      }
   };
   unreserved(change.unreservedMem, host->unreservedMem);
   unreserved(change.unreservedCpu, host->unreservedCpu);
   if (change.kovdPort.IsSet() && change.kovdPort.GetValue() != host->kovdPort) {
      InvtLog(kLogVerbose, "%1 host %2 changed kovd http port: %3", kSave, key,
              change.kovdPort.GetValue());
      host->kovdPort = change.kovdPort.GetValue();
      changed = true;
   }
   if (change.dvsSwitchInfoMap.IsSet() &&
       !SameObjects(change.dvsSwitchInfoMap.GetValue(), host->dvsSwitchInfoMap)) {
      InvtLog(kLogVerbose, "%1 host %2 changed dvs switch info map", kSave, key);
      for (const auto& [switchKey, info] : change.dvsSwitchInfoMap.GetValue()) {
         std::string pnics;
         for (const std::string& pnic : info->pnics) {
            pnics += pnic + " ";
         }
         InvtLog(kLogVerbose, "%1 %2 -> %3 (ports = %4; pnics = [%5])", kSave, switchKey,
                 info->dvsUuid, info->numPortsAvailable, pnics);
      }
      host->dvsSwitchInfoMap = change.dvsSwitchInfoMap.GetValue();
      changed = true;
   }
   if (change.ploxaNetworkInfoMap.IsSet() &&
       change.ploxaNetworkInfoMap.GetValue() != host->ploxaNetworkInfoMap) {
      InvtLog(kLogVerbose, "%1 host %2 changed ploxa network info map", kSave, key);
      for (const auto& [network, pnics] : change.ploxaNetworkInfoMap.GetValue()) {
         std::string names;
         for (const std::string& pnic : pnics) {
            names += pnic + " ";
         }
         InvtLog(kLogVerbose, "%1 %2 (pnics = [%3])", kSave, network, names);
      }
      host->ploxaNetworkInfoMap = change.ploxaNetworkInfoMap.GetValue();
      changed = true;
   }
   if (change.physicalNicInfoMap.IsSet() &&
       !SameObjects(change.physicalNicInfoMap.GetValue(), host->physicalNicInfoMap)) {
      const bool increased =
          NicCapacityIncreased(change.physicalNicInfoMap.GetValue(), host->physicalNicInfoMap);
      if (increased) {
         change.capacityIncreased = true;
      }
      host->physicalNicInfoMap = change.physicalNicInfoMap.GetValue();
      InvtLog(kLogVerbose, "%1 host %2 pnicCapInc=%3 %4", kSave, key, increased,
              NicsText(host->physicalNicInfoMap));
      changed = true;
   }
   if (change.version.IsSet() && change.version.GetValue() != host->version) {
      InvtLog(kLogVerbose, "%1 host %2 changed version: %3", kSave, key, change.version.GetValue());
      host->version = change.version.GetValue();
      changed = true;
   }
   changed = ApplyLimit("%1 host %2 changed maxVm: %3", key, change.maxVm, host->maxVm,
                        change.capacityIncreased) ||
             changed;
   changed = ApplyLimit("%1 host %2 changed maxVCpu: %3", key, change.maxVCpu, host->maxVCpu,
                        change.capacityIncreased) ||
             changed;
   if (Csi::IsFlagSet(change.inMaintenanceMode) &&
       (change.inMaintenanceMode == Csi::kFlagTrue) != host->inMaintenanceMode) {
      host->inMaintenanceMode = change.inMaintenanceMode == Csi::kFlagTrue;
      InvtLog(kLogVerbose, "%1 host %2 changed inMaintenanceMode: %3", kSave, key,
              host->inMaintenanceMode);
      changed = true;
   }
   if (change.KessaVmAccessibility == Csi::kFlagTrue) {
      if (manager.IsMaster()) {
         InvtLog(kLogVerbose, "%1 host %2 changed KessaVmAccessibility", kSave, key);
         changed = true;
      } else {
         change.KessaVmAccessibility = Csi::kFlagUnset;
      }
   }
   if (change.GlintFreeCapacity.IsSet() &&
       change.GlintFreeCapacity.GetValue() != host->GlintFreeCapacity) {
      InvtLog(kLogVerbose, "%1 host %2 changed GlintFreeCapacity: %3", kSave, key,
              change.GlintFreeCapacity.GetValue());
      if (change.GlintFreeCapacity.GetValue() > host->GlintFreeCapacity) {
         change.capacityIncreased = true;
      }
      host->GlintFreeCapacity = change.GlintFreeCapacity.GetValue();
      changed = true;
   }
   return changed;
}

} // namespace Csi::Inventory
