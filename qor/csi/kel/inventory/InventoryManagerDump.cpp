// The inventory's section of the agent's state dump: one consistent picture of the model,
// taken under the inventory lock.
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"

#include "pelion/core/Formatter.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/agentBase/CsiUtil.h"
#include "qor/csi/kel/hal/KelInvtHost.h"
#include "qor/csi/kel/inventory/HalDsMonitor.h"
#include "qor/csi/kel/inventory/HalVmMonitor.h"
#include "qor/csi/notifications/kelNotification/Notification.h"

#include <string>
#include <unordered_set>

namespace Csi::Inventory {
namespace {

// Writes the inventory model as indented text for the agent's state dump. Handle receives dump
// requests and passes each usable writer to DumpState, which holds the inventory lock while it
// walks hosts, VMs, datastores and the bookkeeping sets, then lets the two HAL monitors add their
// parts. A dump requested by the user is full; for other reasons, default-valued VM fields and the
// host index maps are left out. The helpers take no lock and rely on the one DumpState holds.
std::string DumpSlaveState(int32_t state) {
   static const char* const kNames[] = {"Live", "KELUnreachable", "Dead", "Partitioned",
                                        "Isolated"};
   return state >= 0 && state < 5 ? kNames[state] : std::to_string(state);
}

std::string DumpFlag(TriStateFlag flag) {
   // Tested first, because the comparison below would print an unset flag as false.
   if (!IsFlagSet(flag)) {
      return "<unset>";
   }
   return flag == kFlagTrue ? "true" : "false";
}

// Each name followed by one blank.
template <typename Names> std::string DumpNameList(const Names& names) {
   std::string text;
   for (const std::string& name : names) {
      text += name;
      text += ' ';
   }
   return text;
}

void DumpHost(Pelion::Writer& writer, const Host& host) {
   Pelion::Format(writer,
                  "\t%1 state=%2 reservedMem=%3 reservedCpu=%4 unreservedMem=%5 "
                  "unreservedCpu=%6 inMaintenanceMode=%7 GlintFreeCapacity=%8\n",
                  host.id, DumpSlaveState(host.state), host.reservedMem, host.reservedCpu,
                  host.unreservedMem, host.unreservedCpu, host.inMaintenanceMode,
                  host.GlintFreeCapacity);
   for (const auto& [key, info] : host.dvsSwitchInfoMap) {
      if (!info) {
         // Null entries in the nested maps are skipped, here and for the physical NICs below.
         continue;
      }
      Pelion::Format(writer, "\t\tproxySwitch: key %1 uuid %2 ports %3\n", key, info->dvsUuid,
                     info->numPortsAvailable);
      Pelion::Format(writer, "\t\t\tproxySwitchPnics %1 -> %2\n", key, DumpNameList(info->pnics));
   }
   for (const auto& [id, pnics] : host.ploxaNetworkInfoMap) {
      Pelion::Format(writer, "\t\topaqueNetwork: id %1\n", id);
      Pelion::Format(writer, "\t\t\topaqueSwitchPnics %1 -> %2\n", id, DumpNameList(pnics));
   }
   for (const auto& [device, nic] : host.physicalNicInfoMap) {
      if (!nic) {
         continue;
      }
      Pelion::Format(writer, "\t\tpnic %1 availBandwidth %2 numVnicsUsing %3 \n", device,
                     nic->availableBandwidth, uint64_t(nic->vnics.size()));
      if (!nic->vnics.empty()) {
         Pelion::Format(writer, "\t\t\tvnics: %1\n", DumpNameList(nic->vnics));
      }
   }
}

// The parts a short dump leaves out when their value is the default; no line when none is left.
struct DumpPart {
   // The number in the placeholder is the position of the value in DumpOptionalParts' argument
   // list, not of the part in the printed line.
   const char* text;
   bool shown;
};

// Joins the shown parts into one format string and passes all three values whatever was dropped;
// numbered placeholders keep each value with its label. In a short dump with memRes 0, cpuRes 500
// and overhead 0, the format is just the cpuRes part with %2, and the line reads cpuRes=500.
template <typename A, typename B, typename C>
void DumpOptionalParts(Pelion::Writer& writer, const DumpPart (&parts)[3], const A& a, const B& b,
                       const C& c) {
   std::string format;
   for (const DumpPart& part : parts) {
      Csi::AppendIf(format, part.text, part.shown);
   }
   if (format.empty()) {
      return;
   }
   // The joined string is a temporary that lives until the end of this statement, so the pointer
   // from c_str stays valid during the call.
   Pelion::Format(writer, ("\t\t" + format + "\n").c_str(), a, b, c);
}

// The full flag affects only the resource, fault-tolerance and cache reservation parts. Local
// power state and connection state depend on being set, so even a full dump omits them when they
// are not.
void DumpVm(Pelion::Writer& writer, const Vm& vm, bool full) {
   Pelion::Format(writer, "\t%1\n", vm.id);
   Pelion::Format(writer, "\t\ttype=%1 moId=%2, actual/desired protected=%3/%4\n", vm.vmType,
                  vm.localKovdMoId, vm.actualProtected, vm.desireProtected);
   Pelion::Format(writer, "%1", "\t\thost(s)=");
   for (const auto& [hostId, moId] : vm.hosts) {
      Pelion::Format(writer, "ID %1 MoID on host %2", hostId, moId);
   }
   Pelion::Format(writer, "%1", "\n");
   Pelion::Format(writer, "\t\tpowerState=%1, cleanPowerOff=%2\n", PowerStateText(vm.powerState),
                  DumpFlag(vm.cleanPowerOff));
   if (vm.localPowerState.IsSet()) {
      Pelion::Format(writer, "\t\tlocal power state=%1\n",
                     PowerStateText(vm.localPowerState.GetValue()));
   }
   if (vm.connectionState.IsSet()) {
      Pelion::Format(writer, "\t\tconnectionState=%1\n",
                     ConnectionStateText(vm.connectionState.GetValue()));
   }
   // Zero is the default that hides a resource in a short dump; with all three at zero the whole
   // line disappears.
   const DumpPart resources[] = {{"memRes=%1 ", full || vm.memRes != 0},
                                 {"cpuRes=%2 ", full || vm.cpuRes != 0},
                                 {"memOvrd=%3 ", full || vm.overhead != 0}};
   DumpOptionalParts(writer, resources, vm.memRes, vm.cpuRes, vm.overhead);
   const DumpPart ft[] = {{"ftState=%1 ", full || vm.ftState != 0},
                          {"ftPair=%2 ", full || vm.ftPairCfg.IsSet()},
                          {"isCptFt=%3 ", full || IsFlagSet(vm.isCptFt)}};
   DumpOptionalParts(writer, ft, vm.ftState,
                     vm.ftPairCfg.IsSet() ? vm.ftPairCfg.GetValue() : std::string("<unset>"),
                     DumpFlag(vm.isCptFt));
   // The map may be absent as well as empty; either way no heading is printed.
   if (vm.dvsSwitchMap && !vm.dvsSwitchMap->empty()) {
      Pelion::Format(writer, "\t\tDvs proxy switches needed by vm (%1):\n",
                     uint64_t(vm.dvsSwitchMap->size()));
      for (const auto& entry : *vm.dvsSwitchMap) {
         Pelion::Format(writer, "\t\t%1 -> %2\n", entry.second.first, entry.second.second);
      }
   }
   if (vm.vnicResInfo && !vm.vnicResInfo->empty()) {
      Pelion::Format(writer, "\t\t vnic reservation information(#res %1):\n",
                     uint64_t(vm.vnicResInfo->size()));
      for (const auto& [device, reservation] : *vm.vnicResInfo) {
         if (!reservation) {
            continue;
         }
         Pelion::Format(writer, "\t\t vnicId %1 reservation %2 backingId %3 switchType %4\n",
                        device, reservation->reservation, reservation->backingId,
                        SwitchTypeText(reservation->switchType));
      }
   }
   Pelion::Format(writer, "\t\tnumCpu = %1\n",
                  vm.numCpu.IsSet() ? std::to_string(vm.numCpu.GetValue())
                                    : std::string("<unset>"));
   // Follows the rule of the optional parts above, but has its own line as it is a single value.
   if (full || vm.GlintCacheReservation != 0) {
      Pelion::Format(writer, "\t\tGlintCacheReservation = %1\n", vm.GlintCacheReservation);
   }
}

void DumpDatastore(Pelion::Writer& writer, const Datastore& datastore) {
   Pelion::Format(writer, "\t%1\n", datastore.path);
   // The figure printed as masterOwned is the record's locked flag.
   Pelion::Format(writer, "\t\tmoId=%1 masterOwned=%2\n", datastore.kovdMoId, datastore.locked);
   const std::unordered_set<std::string> mountHosts = datastore.mountHosts;
   Pelion::Format(writer, "\t\thosts=%1\n", DumpNameList(mountHosts));
   Pelion::Format(writer, "\t\taccessible hosts=%1\n", DumpNameList(datastore.accessibleHosts));
}

} // namespace

// Takes no lock itself, since DumpState does so for each change. Null changes and changes without
// a writer are passed over, and the result is true even if nothing was written.
bool InventoryManagerImpl::Handle(
    const Pelion::Ref<Csi::Notifications::Notification<Csi::Notifications::DumpStateChange>>&
        notification) {
   for (const auto& change : notification->GetChanges()) {
      if (change && change->writer) {
         DumpState(*change->writer, change->reason);
      }
   }
   return true;
}

void InventoryManagerImpl::DumpState(Pelion::Writer& writer, int32_t reason) {
   const bool full = reason == Csi::Notifications::DumpStateChange::kReasonUser;
   // Held to the end of the function, so the counts and the entries below them agree. The writing
   // happens under it too: a slow writer delays the update queue's host and datastore steps, which
   // need the same lock.
   QorLocker hold(*inventoryLock);
   Pelion::Format(writer, "%1", "\nMODULE=InventoryManager\n");
   Pelion::Format(writer, "Cluster state: %1\n", clusterState.load());
   Pelion::Format(writer, "Flatten shares enabled: %1\n", flattenSharesEnabled.load());
   Pelion::Format(writer, "Masking cleanShutdown for inaccessible VMs enabled: %1\n",
                  maskCleanShutdown.load());
   // The state is stored as a plain integer and must be cast back to the enumeration to get its
   // name.
   Pelion::Format(writer, "Host agent connection state: %1\n",
                  KelInvtHost::ConnectStateToString(
                      static_cast<KelInvtHost::ConnectState>(hostAgentCnxState)));
   // A momentary figure: SetDatastoreDisabled, for one, posts records without the inventory lock,
   // so the queue can grow while the dump is being written.
   Pelion::Format(writer, "Pending changes in update queue: %1\n", updateQueue->GetSize());

   Pelion::Format(writer, "\nHosts (%1):\n", uint64_t(hosts.size()));
   for (const auto& entry : hosts) {
      // Host, VM and datastore references are dereferenced unchecked here and below, so these
      // three maps must never hold a null one.
      DumpHost(writer, *entry.second);
   }
   Pelion::Format(writer, "\nVMs (%1):\n", uint64_t(vms.size()));
   for (const auto& entry : vms) {
      DumpVm(writer, *entry.second, full);
   }
   Pelion::Format(writer, "\nAgent VMs (%1):\n", uint64_t(agentVms.size()));
   for (const auto& [key, value] : agentVms) {
      Pelion::Format(writer, "\t%1(%2)\n", key, value);
   }
   Pelion::Format(writer, "\nNumber of required agent VMs: %1\n", requiredAgentVms);
   Pelion::Format(writer, "\nDatastores (%1):\n", uint64_t(datastores.size()));
   for (const auto& entry : datastores) {
      DumpDatastore(writer, *entry.second);
   }

   // These two indexes repeat associations already shown per VM and datastore, but from the host's
   // side, which lets a reader compare the index with the records.
   if (full) {
      Pelion::Format(writer, "\nHost-to-vm map (%1):\n", uint64_t(hostVms.size()));
      for (const auto& [hostId, set] : hostVms) {
         Pelion::Format(writer, "\t%1 (%2 vms):\n", hostId, uint64_t(set.size()));
         for (const auto& vm : set) {
            Pelion::Format(writer, "\t\t%1\n", vm->id);
         }
      }
      Pelion::Format(writer, "\nHost-to-datastore map (%1):\n", uint64_t(hostDatastores.size()));
      for (const auto& [hostId, set] : hostDatastores) {
         Pelion::Format(writer, "\t%1 (%2 datastores):\n", hostId, uint64_t(set.size()));
         for (const auto& datastore : set) {
            Pelion::Format(writer, "\t\t%1\n", datastore->path);
         }
      }
   }

   {
      // Taken inside the inventory lock, which fixes the order of the two. Code that holds
      // disabledDsLock must not ask for the inventory lock, or it could deadlock with a dump;
      // SetDatastoreDisabled takes them one after the other for that reason to hold.
      QorLocker holdDisabled(*disabledDsLock);
      Pelion::Format(writer, "\nDisabledDatastore map (%1):\n",
                     uint64_t(disabledDatastores.size()));
      for (const auto& entry : disabledDatastores) {
         Pelion::Format(writer, "\t%1\n", entry.first);
      }
   }
   Pelion::Format(writer, "\nset of storage-lumoing VMs (%1):\n", uint64_t(sLumoMarks.size()));
   // The mapped value is a scheduled item, so only the key, the VM's configuration path, is
   // printed.
   for (const auto& entry : sLumoMarks) {
      Pelion::Format(writer, "\t%1 \n", entry.first);
   }
   Pelion::Format(writer, "\nRetryCreatePowerOffFile set (%1):\n",
                  uint64_t(retryCreatePowerOffVms.size()));
   for (const std::string& vmId : retryCreatePowerOffVms) {
      Pelion::Format(writer, "\t%1\n", vmId);
   }

   // Either monitor may not exist yet. Both write while the inventory lock is still held, so their
   // Dump must not wait for a thread that needs that lock. The VM monitor also gets the reason and
   // can choose its own level of detail.
   if (HalDsMonitor* monitor = HalDsMonitor::GetInstance()) {
      monitor->Dump(writer);
   }
   if (HalVmMonitor* monitor = HalVmMonitor::GetInstance()) {
      monitor->Dump(writer, reason);
   }
}

} // namespace Csi::Inventory
