// The inventory's hosts and VMs as placement records, and its answers passed through.
#include "qor/csi/kel/placement/InventoryPlacementSource.h"

#include "qor/csi/kel/agentBase/CsiUtil.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <set>

namespace Csi::Placement {
namespace {

// Answers placement's questions from the inventory manager, turning its hosts and VMs into
// placement's own records on the way. The snapshot, the host list and the single-VM lookup share
// the same two converters, so a field added to a converter reaches all of its users. Results are
// not cached; the inventory reference is the only state. Values bound for 32-bit fields are
// clamped rather than cut, so 3000000000 becomes 2147483647 instead of a negative number.
int32_t SourceClampToInt32(int64_t value) {
   return int32_t(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                      std::numeric_limits<int32_t>::max()));
}

// Sorted, so that equal inventories give equal snapshots.
std::vector<std::string> SourceSortedNames(const std::unordered_set<std::string>& names) {
   std::vector<std::string> out(names.begin(), names.end());
   std::sort(out.begin(), out.end());
   return out;
}

int32_t SourceCptFt(Csi::TriStateFlag flag) {
   // Unset stays apart from false, so a reader can tell a VM whose flag is not known from one
   // known not to have it.
   if (flag == Csi::kFlagUnset) {
      return PlacementVm::kUnknown;
   }
   return flag == Csi::kFlagTrue ? PlacementVm::kYes : PlacementVm::kNo;
}

} // namespace

PlacementHost ToPlacementHost(const Csi::Inventory::Host& host) {
   PlacementHost out;
   out.key = host.id;
   out.state = host.state;
   out.inMaintenanceMode = host.inMaintenanceMode;
   // A negative capacity is none.
   out.unreservedMem = uint64_t(std::max<int64_t>(host.unreservedMem, 0));
   // The clamp has to come before the cast: -1 cast straight to uint64_t would read as an enormous
   // free capacity.
   out.unreservedCpu = uint64_t(std::max<int64_t>(host.unreservedCpu, 0));
   out.version = host.version;
   out.maxVm = host.maxVm;
   out.maxVCpu = host.maxVCpu;
   out.glintFreeCapacity = SourceClampToInt32(host.GlintFreeCapacity);
   for (const auto& [key, info] : host.dvsSwitchInfoMap) {
      // Tested before operator[] below, which would otherwise create an empty entry. A switch
      // without info therefore looks the same as one the host does not list.
      if (!info) {
         continue;
      }
      PlacementHost::SwitchInfo& to = out.dvsSwitchInfoMap[key];
      to.uuid = info->dvsUuid;
      to.availablePorts = SourceClampToInt32(info->numPortsAvailable);
      to.pnics = SourceSortedNames(info->pnics);
   }
   out.ploxaNetworkInfoMap = host.ploxaNetworkInfoMap;
   for (const auto& [name, info] : host.physicalNicInfoMap) {
      if (!info) {
         continue;
      }
      PlacementHost::PnicInfo& to = out.physicalNicInfoMap[name];
      to.capacity = SourceClampToInt32(info->availableBandwidth);
      to.vnics = SourceSortedNames(info->vnics);
   }
   return out;
}

PlacementVm ToPlacementVm(const Csi::Inventory::Vm& vm) {
   PlacementVm out;
   out.key = vm.id;
   out.powerState = vm.powerState;
   out.ftRole = vm.vmType;
   out.ftState = vm.ftState;
   out.ftPartnerKey = vm.ftPairCfg;
   out.isProtected = vm.desireProtected;
   out.guestHeartbeat = vm.guestHB;
   out.appHeartbeat = vm.appHB;
   // A VM the host agent keeps on online standby runs no guest that could turn green.
   out.readyTestExempt = vm.onlineStandby == Csi::kFlagTrue;
   out.perHostIds = vm.hosts;
   // A VM in another power state gets no running hosts, even when perHostIds names some.
   if (vm.powerState == PlacementVm::kPoweredOn) {
      std::unordered_set<std::string> running;
      vm.GetPoweredOnHosts(running);
      out.runningHosts.insert(running.begin(), running.end());
   }
   out.cpuReservation = vm.cpuRes;
   out.memReservation = vm.memRes;
   out.memOverhead = vm.overhead;
   out.glintReservation = SourceClampToInt32(vm.GlintCacheReservation);
   // Without a count from the inventory, numVcpus keeps the record's own default.
   if (vm.numCpu.IsSet()) {
      out.numVcpus = SourceClampToInt32(vm.numCpu.GetValue());
   }
   out.cptFt = SourceCptFt(vm.isCptFt);
   // Without this info, vnics and networks both keep their defaults; with it both are set, though
   // either may be empty.
   if (vm.vnicResInfo) {
      auto vnics = std::make_shared<std::map<std::string, PlacementVm::Vnic>>();
      // The switches the VM's cards plug into, by the UUID the configuration names them with.
      auto networks = std::make_shared<std::set<std::string>>();
      for (const auto& [deviceKey, reservation] : *vm.vnicResInfo) {
         if (!reservation) {
            continue;
         }
         // The device key becomes decimal text, so the map orders cards as strings: "10000" comes
         // before "4000".
         PlacementVm::Vnic& vnic = (*vnics)[std::to_string(deviceKey)];
         vnic.network = reservation->backingId;
         vnic.reservation = SourceClampToInt32(reservation->reservation);
         vnic.kind = reservation->switchType == Csi::Inventory::kSwitchPloxa ? 1 : 0;
         // Two cards on one DVS switch give a single entry in networks, while each keeps its own
         // in vnics. Cards on other switch types appear in vnics only.
         if (reservation->switchType == Csi::Inventory::kSwitchDvs) {
            networks->insert(reservation->backingId);
         }
      }
      out.vnics = std::move(vnics);
      out.networks = std::move(networks);
   }
   return out;
}

InventoryPlacementSource::InventoryPlacementSource(
    Pelion::Ref<Csi::Inventory::InventoryManager> inventory)
    : inventory(std::move(inventory)) {}

void InventoryPlacementSource::GetHostsAndVms(
    std::map<std::string, PlacementHost>& hosts,
    std::map<std::string, std::vector<PlacementVm>>& vmsByHost,
    std::map<std::string, std::string>& agentVms) {
   Csi::Inventory::InventoryManager::HostMap hostCopies;
   Csi::Inventory::InventoryManager::HostVmMap vmCopies;
   Csi::Inventory::InventoryManager::AgentVmMap agentCopies;
   // One call fills all three maps; separate calls could pair a host list with VMs from a later
   // state.
   inventory->GetHostsAndVms(hostCopies, vmCopies, agentCopies);
   hosts.clear();
   vmsByHost.clear();
   for (const auto& [id, host] : hostCopies) {
      hosts.emplace(id, ToPlacementHost(*host));
   }
   for (const auto& [id, vms] : vmCopies) {
      // operator[] creates the entry before the loop, so a host listed with no VMs still appears,
      // with an empty list.
      std::vector<PlacementVm>& list = vmsByHost[id];
      for (const Pelion::Ref<Csi::Inventory::Vm>& vm : vms) {
         list.push_back(ToPlacementVm(*vm));
      }
   }
   // The assignment replaces what the caller had in agentVms, as the clears above do for the other
   // two maps.
   agentVms = std::map<std::string, std::string>(agentCopies.begin(), agentCopies.end());
}

void InventoryPlacementSource::GetHosts(std::vector<PlacementHost>& hosts) {
   Csi::Inventory::InventoryManager::HostList copies;
   inventory->GetHosts(copies);
   hosts.clear();
   for (const Pelion::Ref<Csi::Inventory::Host>& host : copies) {
      hosts.push_back(ToPlacementHost(*host));
   }
}

std::string InventoryPlacementSource::GetLocalHostId() {
   return inventory->GetHostId();
}

bool InventoryPlacementSource::FindVm(const std::string& key, PlacementVm& vm) {
   Pelion::Ref<Csi::Inventory::Vm> copy;
   // A failed lookup and a null copy both count as not found, and the caller's record is then left
   // untouched.
   if (!inventory->GetVm(key, copy) || !copy) {
      return false;
   }
   vm = ToPlacementVm(*copy);
   return true;
}

bool InventoryPlacementSource::IsAgentVm(const std::string& key) {
   std::string host;
   // The call wants somewhere to put the host, but the name is dropped; only whether there is one
   // matters here.
   return inventory->GetAgentVmHost(key, host);
}

int32_t InventoryPlacementSource::GetRequiredAgentVmCount() {
   return SourceClampToInt32(inventory->GetNumRequiredAgentVms());
}

void InventoryPlacementSource::ComputeCompatMap(
    const std::set<std::string>& vms, bool restart,
    std::map<std::string, std::vector<std::string>>& out) {
   Csi::Inventory::InventoryManager::CompatSets sets;
   if (restart) {
      inventory->ComputeRestartCompatMap(vms, sets);
   } else {
      inventory->ComputeLumoCompatMap(vms, sets);
   }
   out.clear();
   for (const auto& [vm, hosts] : sets) {
      // A VM with a null set is left out of the result, while one with an empty set keeps its key
      // and an empty list. Callers can therefore tell "no answer" from "no compatible host" by
      // looking for the key.
      if (hosts) {
         out[vm] = *hosts;
      }
   }
}

void InventoryPlacementSource::GetKessaVms(const std::set<std::string>& vms,
                                           std::set<std::string>& out) {
   for (const std::string& vm : vms) {
      // The datastore path is derived from the VM's key, so the VM itself is not looked up in the
      // inventory. Matches are added to whatever the caller already has in `out`, which is not
      // cleared.
      if (inventory->IsKessaDatastore(Csi::GetDatastorePath(vm))) {
         out.insert(vm);
      }
   }
}

void InventoryPlacementSource::GetFtVms(const std::set<std::string>& vms,
                                        std::set<std::string>& out) {
   inventory->FilterFtVms(vms, out);
}

bool InventoryPlacementSource::IsAnyHostPartitioned() {
   return inventory->IsAnyHostPartitioned();
}

void InventoryPlacementSource::RequestUnprotect(const std::vector<std::string>& vms) {
   inventory->RequestUnprotectVms(vms);
}

} // namespace Csi::Placement
