// A VM change record applied to the inventory, with the inventory lock held: the stored VM
// written, and the verdict whether listeners hear of the record.
#include "qor/csi/kel/inventory/InventoryChangeApplier.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"
#include "qor/csi/kel/inventory/VmStateSnapshot.h"
#include "qor/csi/kel/service/ClusterManager.h"

#include <sstream>
#include <unordered_map>

namespace Csi::Inventory {
namespace {

using Csi::Notifications::VmStateChange;
using Pelion::Service::kLogError;
using Pelion::Service::kLogInfo;
using Pelion::Service::kLogVerbose;

const char kSaveVm[] = "[VmStateChange::SaveToInventory]";
const char kSavePower[] = "[VmStateChange::SavePowerChange]";
constexpr int32_t kCnxConnected = 0;
constexpr int32_t kCnxInaccessible = 3;
constexpr int32_t kFtEnabled = 2;
constexpr int32_t kFtNotConfigured = 0;
constexpr int32_t kFtNeedSecondary = 3;

// Without a cluster manager nothing is removed and no error is raised, so callers need no check of
// their own.
void RemovePowerOffFileOf(const std::string& vmId) {
   if (Pelion::Ref<Csi::Cluster::ClusterManager> cluster = Csi::Cluster::GetClusterManager()) {
      cluster->RemovePowerOffFile(vmId);
   }
}

// A power-on count of 2 is enough by itself. A count of 1 qualifies only if the local host says
// powered off and the stored power off was clean: count 1, local state off and cleanPowerOff true
// gives true, while the same with an unset local state gives false. The FT steps use the answer to
// hold back reports that would take the FT state away in the middle of a move.
bool IsMigrating(const Vm& vm) {
   const int32_t count = vm.GetPowerOnCount();
   return count == 2 ||
          (count == 1 && vm.localPowerState.IsSet() &&
           vm.localPowerState.GetValue() == kPoweredOff && vm.cleanPowerOff == Csi::kFlagTrue);
}

bool SameDatastores(const DatastoresInUseMap& a, const DatastoresInUseMap& b) {
   // The size check comes first because the loop below tests only i against its end; with equal
   // sizes j cannot run past its own.
   if (a.size() != b.size()) {
      return false;
   }
   // The maps are walked side by side, which relies on equal maps giving their keys in the same
   // order. The first pair that differs in key or value settles it.
   for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
      if (i->first != j->first || i->second != j->second) {
         return false;
      }
   }
   return true;
}

std::string SwitchesText(const DvsSwitchMap& map) {
   std::ostringstream text;
   for (const auto& [device, port] : map) {
      text << "[" << device << ":" << port.first << ":" << port.second << "]";
   }
   return text.str();
}

// The reservation pointers are dereferenced unchecked, so the map must hold no null entry.
std::string ReservationsText(const VnicResInfoMap& map) {
   std::ostringstream text;
   for (const auto& [device, reservation] : map) {
      text << "[" << device << ":" << reservation->backingId << ":" << reservation->reservation
           << ":" << SwitchTypeText(reservation->switchType) << "]";
   }
   return text.str();
}

// What the power step tells SaveToInventory.
struct PowerOutcome {
   // The cluster-wide power state was changed, or a seeded VM's state has to be announced. While
   // this is false the record's pwrState is dropped at the end of SavePowerChange.
   bool changed = false;
   // The manager had this VM marked as being powered off when the local host reported it off.
   // ApplyVmStateChange then lets the record through although the VM's connection state is bad.
   bool poweredOffByAgent = false;
   // Read only when SavePowerChange returns true; otherwise ApplyVmStateChange works out the
   // verdict itself.
   bool verdict = false;
};

struct PowerFacts {
   // A reference to the caller's string, so the facts must not outlive the ApplyVmStateChange call
   // that builds them.
   const std::string& reporter;
   bool local;
   bool isNew;
   // The stored actualProtected flipped. This implies protectionSet, but not the reverse: a record
   // that says protected for a VM already protected has protectionSet true and protectionChanged
   // false.
   bool protectionChanged;
   bool protectionSet;
};

bool StartsWith(const std::string& text, const char* prefix) {
   // Searching backwards from position 0 can match only at the very start, so "3.5" starts with
   // "3." while "13.5" and "30.1" do not.
   return text.rfind(prefix, 0) == 0;
}

// A local report: the local power state, then the cluster-wide one.
void SaveLocalPower(VmStateChange& change, Vm& vm, InventoryManagerImpl& manager, int32_t reported,
                    bool clean, PowerOutcome& outcome) {
   std::ostringstream text;
   // Runs for the first local report and for a change of local state. A repeated report skips to
   // the cluster-wide step below, which may still have something to correct.
   if (!vm.localPowerState.IsSet() || vm.localPowerState.GetValue() != reported) {
      text << "local power state=" << PowerStateText(reported);
      if (reported == kPoweredOn) {
         RemovePowerOffFileOf(change.id);
         // A VM that runs again withdraws any request to unprotect it.
         change.unProtectReq = Csi::kFlagFalse;
         // ApplyVmStateChange has already stored a new local id from this record, so the id copied
         // here is the current one.
         change.moId = vm.localKovdMoId;
      } else if (reported == kPoweredOff) {
         if (manager.IsPoweringOffLocked(change.id)) {
            // Remembered in the outcome because two later decisions need it: the reason given
            // below, and the connection-state check near the end of ApplyVmStateChange.
            outcome.poweredOffByAgent = true;
            manager.MarkVmPowerOffDone(change.id);
         }
         // A reason is worked out only for a clean step from on to off. The comparison needs the
         // previous local state, so it has to stay ahead of the assignment to localPowerState
         // below.
         if (vm.localPowerState.IsSet() && vm.localPowerState.GetValue() == kPoweredOn && clean) {
            if (outcome.poweredOffByAgent) {
               change.pwrStateReason = int32_t(kKelPowerOff);
            } else if (vm.GetPowerOnCount() == 1) {
               // With the manager's own power off ruled out and a power-on count of 1, the user is
               // taken to have done it. With a count of 2 the reason stays as the record brought
               // it.
               text << "; assuming user power off";
               change.pwrStateReason = int32_t(kUserAction);
               RemovePowerOffFileOf(change.id);
               // Unprotecting is requested for a VM that is meant to be protected and is not an FT
               // secondary.
               if (vm.desireProtected && vm.vmType != kFtSecondary) {
                  change.unProtectReq = Csi::kFlagTrue;
               }
            }
         }
      }
      vm.localPowerState = reported;
      change.pwrLocalHost = Csi::ToFlag(reported == kPoweredOn);
      // Associates the VM with the local host. A VM made for this record has no local power state
      // yet, so its first local power report always gets here and puts it into the inventory.
      manager.AddVmLocked(Pelion::Ref<Vm>(&vm), kLocalHostId, vm.localKovdMoId);
   }
   // A local report that is not powered on leaves the cluster-wide state alone while the VM has
   // more than one host. With the local host and host-2 both listed and the local host reporting
   // off, the VM stays on; with the local host alone, it goes off. A report of powered on is taken
   // in either case.
   if (!(vm.hosts.size() > 1 && reported != kPoweredOn) && reported != vm.powerState) {
      text << "; global power state=" << PowerStateText(reported);
      vm.powerState = reported;
      outcome.changed = true;
   }
   if (!text.str().empty()) {
      InvtLog(kLogVerbose, "%1 vm %2 local-host: %3", kSavePower, change.id, text.str());
   }
}

// Another host's report, on the master. True when the record is finished.
bool SaveRemotePower(VmStateChange& change, Vm& vm, InventoryManagerImpl& manager,
                     const PowerFacts& facts, int32_t reported, bool clean, PowerOutcome& outcome) {
   const std::string& host = facts.reporter;
   // RemoveVmLocked can drop the VM from the inventory while this function still reads its fields,
   // so a reference is held until the end.
   const Pelion::Ref<Vm> held(&vm);
   if (reported == kPoweredOn) {
      // Done even when the VM is already on, so that a second host joins the VM's hosts during a
      // move and a new moId from a known host is taken.
      manager.AddVmLocked(held, host, change.moId);
      // A further host reporting the VM on is no news cluster-wide: the association is stored, but
      // outcome.changed stays false and the record loses its pwrState.
      if (vm.powerState != kPoweredOn) {
         vm.powerState = kPoweredOn;
         outcome.changed = true;
         change.unProtectReq = Csi::kFlagFalse;
      }
      return false;
   }
   // Both facts are taken before any removal below, since RemoveVmLocked alters the VM's hosts.
   const int32_t count = vm.GetPowerOnCount();
   const bool onHost = vm.hosts.count(host) != 0;
   if (reported == kPoweredOff) {
      // The reporting host has already named the user as the reason. The count of 1 and the
      // association with that very host make sure the power off concerns the copy that was
      // running.
      if (change.pwrStateReason == Pelion::Optional<int32_t>(kUserAction) && count == 1 && onHost &&
          vm.desireProtected && vm.vmType != kFtSecondary) {
         InvtLog(kLogVerbose, "%1 Requesting unprotect for vm %2 powered off by user on %3",
                 kSavePower, change.id, host);
         change.unProtectReq = Csi::kFlagTrue;
      }
      // A clean power off, or one of several running copies going away, just takes the VM off the
      // reporting host. A VM made for this record has no host to leave, so its record ends without
      // being announced.
      if (clean || count > 1) {
         if (facts.isNew) {
            outcome.verdict = false;
            return true;
         }
         InvtLog(kLogVerbose, "%1 Removing vm %2 from host %3: cleanPowerOff=%4, powerOnCount=%5",
                 kSavePower, change.id, host, clean, count);
         // The removal's answer becomes the verdict: true when the VM's last host left, false
         // while another host still holds it.
         outcome.verdict = manager.RemoveVmLocked(change.id, host, false);
         // A protected VM that lost its last host is kept with an unknown power state. If the
         // reason was kKelPowerOff, the record is changed to say unknown as well, instead of
         // powered off.
         if (vm.powerState == kPowerUnknown &&
             change.pwrStateReason == Pelion::Optional<int32_t>(kKelPowerOff)) {
            change.pwrState = int32_t(kPowerUnknown);
         }
         return true;
      }
      // From here on the power off is unclean and the count is at most 1.
      if (vm.powerState == kPoweredOff) {
         return false;
      }
      // The report counts if no host has the VM on, or if the one host is the reporter. If the VM
      // runs on host-2 and host-3 reports it off, nothing changes.
      if (!(count == 0 || (count == 1 && onHost))) {
         InvtLog(kLogVerbose, "%1 Ignoring unclean power off change for vm %2: powerOnCount=%3",
                 kSavePower, change.id, count);
         return false;
      }
      InvtLog(kLogVerbose, "%1 Vm %2 uncleanly powered off; alreadyCreated=%3", kSavePower,
              change.id, !facts.isNew);
      if (count == 1) {
         manager.RemoveVmLocked(change.id, host, false);
      }
      if (facts.isNew) {
         outcome.verdict = false;
         return true;
      }
      // An unclean power off is stored as unknown, while the record goes on saying powered off
      // with a false cleanPwrOff. It is set after the removal above, which can itself write the
      // power state.
      vm.powerState = kPowerUnknown;
      outcome.changed = true;
      return false;
   }
   if (reported == kPowerUnknown) {
      // With more than one running copy, losing sight of one says nothing about the others, so
      // only the association with the reporter goes.
      if (count > 1) {
         InvtLog(kLogVerbose, "%1 Vm %2 is on %3 other host(s). Removing vm association with %4",
                 kSavePower, change.id, count, host);
         manager.RemoveVmLocked(change.id, host, false);
         return false;
      }
      if (vm.powerState == kPowerUnknown) {
         return false;
      }
      InvtLog(kLogVerbose, "%1 Vm %2 power state changed to %3", kSavePower, change.id,
              PowerStateText(kPowerUnknown));
      vm.powerState = kPowerUnknown;
      // The loop walks a copy because RemoveVmLocked erases from vm.hosts, which would invalidate
      // the iterator.
      const std::map<std::string, std::string> hosts = vm.hosts;
      for (const auto& entry : hosts) {
         // A remote report does not end the local association.
         if (entry.first != kLocalHostId) {
            manager.RemoveVmLocked(change.id, entry.first, false);
         }
      }
      outcome.changed = true;
   }
   return false;
}

// The power-state step; true when the record is finished (the verdict is then the outcome's).
bool SavePowerChange(VmStateChange& change, Vm& vm, InventoryManagerImpl& manager,
                     const PowerFacts& facts, PowerOutcome& outcome) {
   if (!change.pwrState.IsSet()) {
      // Returning false lets ApplyVmStateChange go on with the other fields of the record.
      return false;
   }
   const int32_t reported = change.pwrState.GetValue();
   bool clean = false;
   if (reported == kPoweredOff) {
      // A power off that does not say whether it was clean counts as clean, and the record is
      // completed so that the later steps store and announce the same answer.
      if (!change.cleanPwrOff.HasValue()) {
         InvtLog(kLogInfo, "%1 Treating power off as clean for vm %2", kSavePower, change.id);
         change.cleanPwrOff = Csi::TriState<bool>::Of(true);
      }
      // Applies to a local report on an inaccessible VM when the manager masks clean shutdowns.
      // The connection state was stored earlier in ApplyVmStateChange, so one that arrives in this
      // same record already counts. The host version then decides: "4.1" keeps the reported flag,
      // "5.0" turns the power off into an unclean one.
      if (manager.MaskCleanShutdown() &&
          vm.connectionState == Pelion::Optional<int32_t>(kCnxInaccessible) && facts.local) {
         const Host* host = manager.FindHostLocked(kLocalHostId);
         if (host == nullptr) {
            InvtLog(kLogError,
                    "%1 Can't find host for inaccessible vm %2. Leave cleanPowerOff as is",
                    kSavePower, change.id);
         } else if (!StartsWith(host->version, "3.") && !StartsWith(host->version, "4.")) {
            InvtLog(kLogInfo, "%1 Treating power off as unclean for inaccessible vm %2", kSavePower,
                    change.id);
            change.cleanPwrOff = Csi::TriState<bool>::Of(false);
         }
      }
      // For a state other than powered off, clean stays false and cleanPwrOff is left as reported.
      clean = change.cleanPwrOff.GetValue();
   }
   const int32_t old = vm.powerState;
   if (facts.protectionChanged) {
      if (!facts.isNew) {
         // The power state that comes with a change of protection is not used for a known VM.
         // ApplyVmStateChange later fills in the stored one if the VM became protected.
         change.pwrState.Reset();
      } else {
         // A VM seeded from a protected list that no host reports: listeners must hear its
         // unknown power state, or a new master never restarts the old master's VMs.
         vm.powerState = reported;
         // Without this the pwrState would be reset below and the listeners would not see it.
         outcome.changed = true;
      }
   } else {
      if (reported != old) {
         InvtLog(kLogInfo,
                 "%1 vm %2 curPwrState=%3 curPowerOnCount=%4 newPwrState=%5 clnPwrOff=%6 "
                 "hostReporting=%7",
                 kSavePower, change.id, PowerStateText(old), vm.GetPowerOnCount(),
                 PowerStateText(reported), clean, facts.reporter);
      }
      // The record carries the protection flag but it matches what is stored, so the record ends
      // here unannounced, before its power state is used.
      if (facts.protectionSet) {
         outcome.verdict = false;
         return true;
      }
      if (facts.local) {
         SaveLocalPower(change, vm, manager, reported, clean, outcome);
      } else if (SaveRemotePower(change, vm, manager, facts, reported, clean, outcome)) {
         return true;
      }
   }
   // Listeners take a set pwrState as a cluster-wide change. A report that altered just the local
   // state therefore loses pwrState here and reaches them with pwrLocalHost alone.
   if (!outcome.changed) {
      change.pwrState.Reset();
   }
   return false;
}

// Whether the FT and type fields are applied, and how: steps of SaveToInventory.
void SaveFtState(VmStateChange& change, Vm& vm, InventoryManagerImpl& manager,
                 const std::string& reporter, std::ostringstream& text, bool& changed) {
   if (!change.ftState.IsSet() || change.ftState.GetValue() == vm.ftState) {
      return;
   }
   const int32_t state = change.ftState.GetValue();
   // True when the reporter is not among the VM's hosts, or when the local host has said that the
   // VM is not powered on.
   const bool elsewhere =
       vm.hosts.count(reporter) == 0 ||
       (vm.localPowerState.IsSet() && vm.localPowerState.GetValue() != kPoweredOn);
   if (vm.GetPowerOnCount() == 1 && state == kFtEnabled && elsewhere) {
      InvtLog(
          kLogInfo,
          "%1 Suppress enabled state from host %2, since the FT VM %3 is running somewhere else.",
          kSaveVm, reporter, change.id);
      // A suppressed state is neither stored nor announced. For example, with one running copy on
      // host-2, an "enabled" from host-3 is dropped here and the stored state stands.
      change.ftState.Reset();
   } else if (IsMigrating(vm) && state == kFtNotConfigured) {
      InvtLog(kLogInfo,
              "%1 Suppress nonConfigured state from host %2, since the FT VM %3 is under lumo",
              kSaveVm, reporter, change.id);
      change.ftState.Reset();
   } else {
      text << " ftState=" << state;
      // Stored before the check on the next lines, so unlike the two cases above, a suppressed
      // needSecondary is held back from the listeners but kept in the inventory.
      vm.ftState = state;
      if (manager.IsMarkedFt(change.id) && state == kFtNeedSecondary) {
         InvtLog(kLogInfo,
                 "%1 Suppress needSecondary state since BRL is starting secondary for vm %2",
                 kSaveVm, change.id);
         change.ftState.Reset();
      } else {
         changed = true;
      }
   }
}

void SaveFtPairAndType(VmStateChange& change, Vm& vm, const std::string& reporter,
                       bool protectionChanged, std::ostringstream& text, bool& changed) {
   // A null pair counts as set and is compared as an empty optional, so it clears a stored pair
   // and changes nothing if none is stored.
   if (change.ftPairCfg.IsSet() && change.ftPairCfg.ToOptional() != vm.ftPairCfg) {
      if (protectionChanged && vm.ftPairCfg.IsSet()) {
         // When protection changes, the stored pair wins over the record's. The field is unset
         // rather than made null, because null would tell listeners that the VM has no pair.
         change.ftPairCfg.Unset();
      } else if (IsMigrating(vm) && change.ftPairCfg.IsNull()) {
         InvtLog(
             kLogInfo,
             "%1 Suppress (null) ftPaircfg state from host %2, since the FT VM %3 is under lumo",
             kSaveVm, reporter, change.id);
         change.ftPairCfg.Unset();
      } else {
         text << " ftPaircfg=" << Csi::TriStateText(change.ftPairCfg);
         vm.ftPairCfg = change.ftPairCfg.ToOptional();
         changed = true;
      }
   }
   if (Csi::IsFlagSet(change.isCptFt) && change.isCptFt != vm.isCptFt) {
      text << " isCptFt=" << (change.isCptFt == Csi::kFlagTrue);
      vm.isCptFt = change.isCptFt;
      changed = true;
   }
   if (change.vmType.IsSet() && change.vmType.GetValue() != vm.vmType) {
      const int32_t type = change.vmType.GetValue();
      if (IsMigrating(vm) && type == kNonFt) {
         InvtLog(kLogInfo,
                 "%1 Suppress non-ft vmType change from host %2, since the FT VM %3 is under lumo",
                 kSaveVm, reporter, change.id);
         change.vmType.Reset();
      } else {
         text << " vmType=" << FtTypeText(type);
         // A VM that is no longer FT loses its pair and isCptFt. This step has to follow the two
         // above: a pair in the same record is stored by them first and would otherwise survive
         // here.
         if (type == kNonFt) {
            text << " noLongerFtVm";
            vm.ftPairCfg.Reset();
            vm.isCptFt = Csi::kFlagUnset;
         }
         vm.vmType = type;
         changed = true;
      }
   }
}

void SaveReservation(const char* label, const Csi::TriState<int64_t>& reported, int64_t& held,
                     std::ostringstream& text, bool& changed) {
   // An unset field means not reported and changes nothing. Null skips the comparison and is
   // stored as 0: with 512 held, a reported null gives 0, and a reported 512 returns here.
   if (!reported.IsSet() || (!reported.IsNull() && reported.GetValue() == held)) {
      return;
   }
   const int64_t value = reported.IsNull() ? 0 : reported.GetValue();
   text << label << value;
   held = value;
   changed = true;
}

void SaveResources(VmStateChange& change, Vm& vm, bool& vnicReservationDecreased,
                   std::ostringstream& text, bool& changed) {
   SaveReservation(" memRes=", change.memRes, vm.memRes, text, changed);
   SaveReservation(" cpuRes=", change.cpuRes, vm.cpuRes, text, changed);
   if (change.overhead.IsSet() && change.overhead.GetValue() != vm.overhead) {
      text << " overhead=" << change.overhead.GetValue();
      vm.overhead = change.overhead.GetValue();
      changed = true;
   }
   if (change.dvsSwitchMap.IsSet() && change.dvsSwitchMap.GetValue() != vm.dvsSwitchMap) {
      const auto& map = change.dvsSwitchMap.GetValue();
      text << " dvsSwitchMap=" << (map ? SwitchesText(*map) : std::string());
      vm.dvsSwitchMap = map;
      changed = true;
   }
   // The shared maps are compared by pointer, so a newly built map counts as a change even with
   // equal entries.
   if (change.vnicResInfo.IsSet() && change.vnicResInfo.GetValue() != vm.vnicResInfo) {
      const auto& map = change.vnicResInfo.GetValue();
      // Has to be worked out before vm.vnicResInfo is overwritten below, as it compares the record
      // with what the VM still holds.
      vnicReservationDecreased = IsVnicReservationDecreased(change, vm);
      text << " vnicResvDec=" << vnicReservationDecreased
           << " vnicResInfo=" << (map ? ReservationsText(*map) : std::string());
      vm.vnicResInfo = map;
      changed = true;
   }
   if (change.numCpu.IsSet() && (!vm.numCpu.IsSet() || vm.numCpu != change.numCpu)) {
      text << " numCpu=" << change.numCpu.GetValue();
      vm.numCpu = change.numCpu;
      changed = true;
   }
   if (change.GlintCacheReservation.IsSet() &&
       change.GlintCacheReservation.GetValue() != vm.GlintCacheReservation) {
      text << " GlintCacheRes=" << change.GlintCacheReservation.GetValue();
      vm.GlintCacheReservation = change.GlintCacheReservation.GetValue();
      changed = true;
   }
}

} // namespace

// Compares sums per backing, not single devices. Held 100 and 50 on one backing make 150: a
// reported total of 120 is a decrease, while 75 and 75 is not, although one device went down. A
// backing that appears on one side only is ignored, so losing a backing entirely is no decrease.
bool IsVnicReservationDecreased(const VmStateChange& change, const Vm& vm) {
   const auto sums = [](const std::shared_ptr<const VnicResInfoMap>& map) {
      std::unordered_map<std::string, uint64_t> byBacking;
      if (map) {
         for (const auto& entry : *map) {
            // A backing seen for the first time starts at 0. Entries are dereferenced unchecked
            // and must not be null.
            byBacking[entry.second->backingId] += entry.second->reservation;
         }
      }
      return byBacking;
   };
   // A record without reservation info gives an empty sum, so the answer is false.
   const auto reported = sums(change.vnicResInfo.IsSet() ? change.vnicResInfo.GetValue() : nullptr);
   const auto held = sums(vm.vnicResInfo);
   for (const auto& [backing, sum] : reported) {
      const auto found = held.find(backing);
      if (found != held.end() && found->second > sum) {
         return true;
      }
   }
   return false;
}

// Stores the record field by field and trims it to what is news. Protection, connection state,
// local id and datastores go first because the power step reads them; the clean flag, FT and
// resources follow. The record is then completed from the inventory, and the last checks decide
// whether to announce it. A false verdict does not mean nothing was stored.
bool ApplyVmStateChange(VmStateChange& change, InventoryManagerImpl& manager,
                        bool& vnicReservationDecreased) {
   // Cleared first because of the many early returns below.
   vnicReservationDecreased = false;
   const bool local = change.host.empty();
   const std::string reporter = local ? std::string(kLocalHostId) : change.host;
   // The reference keeps the VM alive if a step removes it from the inventory.
   Pelion::Ref<Vm> vm(manager.FindVmLocked(change.id));
   const bool existed = bool(vm);
   if (manager.LogsVmStateChanges()) {
      if (existed) {
         InvtLog(kLogInfo, "%1 Processing update from host %2 for existing vm (moId=%3): %4",
                 kSaveVm, reporter, vm->localKovdMoId, change.GetText());
      } else {
         InvtLog(kLogInfo, "%1 Processing update from host %2 for new vm: %3", kSaveVm, reporter,
                 change.GetText());
      }
   }
   if (!existed) {
      // Nothing is made for an unknown VM that is reported as unprotected; the record is announced
      // as it came.
      if (change.protected_ == Csi::kFlagFalse) {
         return true;
      }
      // The VM is not in the inventory yet. One of the AddVmLocked calls further on puts it there;
      // if none is reached, it is dropped when this function returns.
      vm = new Vm(change.id);
      InvtLog(kLogVerbose, "%1 New vm: %2", kSaveVm, change.id);
   }
   if (Csi::IsFlagSet(change.removed)) {
      const bool gone = manager.RemoveVmLocked(change.id, reporter, false);
      // For a remote reporter the removal's answer is the verdict in both cases. For the local
      // host, a VM that other hosts still hold continues below.
      if (gone || !local) {
         InvtLog(kLogVerbose, "%1 vm %2 removed from %3", kSaveVm, change.id, reporter);
         return gone;
      }
      InvtLog(kLogVerbose, "%1 vm %2 gone from local host but still present in cluster", kSaveVm,
              change.id);
      // The record is turned from a removal into "not powered on locally", so that listeners do
      // not take the VM as gone from the cluster.
      change.removed = Csi::kFlagUnset;
      change.pwrLocalHost = Csi::kFlagFalse;
      return true;
   }
   std::ostringstream text;
   bool changed = false;
   bool protectionChanged = false;
   const bool protectionSet = Csi::IsFlagSet(change.protected_);
   if (protectionSet) {
      const bool before = vm->actualProtected;
      const bool now = change.protected_ == Csi::kFlagTrue;
      vm->actualProtected = now;
      // Stored without a host, so that a protected VM is known before any host reports it.
      if (!existed && now) {
         manager.AddVmLocked(vm, "", "");
      }
      // A VM that is neither protected nor on a host has no reason to stay. Listeners are told
      // with the record as it is.
      if (!now && vm->hosts.empty()) {
         InvtLog(kLogVerbose, "%1 Removing unprotected vm %2 (not on any host)", kSaveVm,
                 change.id);
         manager.RemoveVmLocked(change.id, "", false);
         return true;
      }
      if (before != now) {
         text << " actualProtected=" << now;
         protectionChanged = true;
         changed = true;
      }
   }
   // This field, the connection state and the local id are stored without setting changed, so a
   // record that brings nothing else is not announced.
   if (Csi::IsFlagSet(change.desireProtected) &&
       (change.desireProtected == Csi::kFlagTrue) != vm->desireProtected) {
      const bool wanted = change.desireProtected == Csi::kFlagTrue;
      text << " desireProtected=" << wanted;
      vm->desireProtected = wanted;
      if (!wanted) {
         RemovePowerOffFileOf(change.id);
      } else if (!existed) {
         manager.AddVmLocked(vm, "", "");
      }
   }
   // Must come before the power step, which reads the stored connection state to decide whether a
   // clean shutdown is masked.
   if (change.cnxState.IsSet() && vm->connectionState != change.cnxState) {
      text << " cnxState=" << ConnectionStateText(change.cnxState.GetValue());
      vm->connectionState = change.cnxState;
   }
   if (local && !change.moId.empty() && change.moId != vm->localKovdMoId) {
      text << " localKovdMoId=" << change.moId;
      vm->localKovdMoId = change.moId;
   }
   if (change.datastoresInUse) {
      // Equal content is removed from the record, so listeners see datastores only when they
      // differ. The maps are compared by content, so a new map object alone is no change.
      if (vm->datastoresInUse && SameDatastores(*change.datastoresInUse, *vm->datastoresInUse)) {
         change.datastoresInUse = nullptr;
      } else {
         text << " datastoresInUse changed";
         vm->datastoresInUse = change.datastoresInUse;
         changed = true;
      }
   }
   PowerOutcome power;
   const PowerFacts facts{reporter, local, !existed, protectionChanged, protectionSet};
   // A finished record stops here: its clean flag, FT and resource fields are not stored.
   if (SavePowerChange(change, *vm, manager, facts, power)) {
      if (!text.str().empty()) {
         InvtLog(kLogVerbose, "%1 vm %2 from %3 inventory changes %4", kSaveVm, change.id, reporter,
                 text.str());
      }
      return power.verdict;
   }
   // Follows the power step because that may have filled in or overridden cleanPwrOff. It precedes
   // the FT steps because IsMigrating reads the stored flag.
   if (change.cleanPwrOff.IsSet()) {
      const Csi::TriStateFlag reported = change.cleanPwrOff.IsNull()
                                             ? Csi::kFlagUnset
                                             : Csi::ToFlag(change.cleanPwrOff.GetValue());
      if (reported != vm->cleanPowerOff) {
         text << " cleanPwrOff=" << Csi::TriStateText(change.cleanPwrOff);
         vm->cleanPowerOff = reported;
         if (reported == Csi::kFlagTrue) {
            manager.MarkPowerOffCreateRetryDone(change.id);
         }
         changed = true;
      }
   }
   SaveFtState(change, *vm, manager, reporter, text, changed);
   SaveFtPairAndType(change, *vm, reporter, protectionChanged, text, changed);
   SaveResources(change, *vm, vnicReservationDecreased, text, changed);
   if (!text.str().empty()) {
      InvtLog(kLogVerbose, "%1 vm %2 from %3 changed inventory %4", kSaveVm, change.id, reporter,
              text.str());
   }
   changed = changed || power.changed;
   if (!changed) {
      return false;
   }
   const bool stepsChanged = power.changed || protectionChanged;
   // A known VM that has just powered on, or changed protection while on, is announced with its
   // whole state. This overwrites the record's own fields, including those that a step above had
   // reset.
   if (existed && change.pwrState == Pelion::Optional<int32_t>(kPoweredOn) && stepsChanged) {
      InvtLog(kLogVerbose, "%1 Initialize VmStateChange from inventory for poweredOn vm %2",
              kSaveVm, change.id);
      FillFromInventory(*vm, change);
   }
   // A VM that became protected has just the gaps filled in, and values the record brought are
   // kept. A clean flag never stored goes out as null, that is, reported as having no value.
   if (existed && change.protected_ == Csi::kFlagTrue) {
      if (!change.pwrState.IsSet()) {
         change.pwrState = vm->powerState;
      }
      if (!change.cleanPwrOff.IsSet()) {
         change.cleanPwrOff = Csi::IsFlagSet(vm->cleanPowerOff)
                                  ? Csi::TriState<bool>::Of(vm->cleanPowerOff == Csi::kFlagTrue)
                                  : Csi::TriState<bool>::Null();
      }
      if (!change.ftState.IsSet()) {
         change.ftState = vm->ftState;
      }
      if (!change.vmType.IsSet()) {
         change.vmType = vm->vmType;
      }
      if (!change.datastoresInUse) {
         change.datastoresInUse = vm->datastoresInUse;
      }
   }
   // Checked again because the two fill-in steps above can bring a stored needSecondary back into
   // the record.
   if (manager.IsMarkedFt(change.id) &&
       change.ftState == Pelion::Optional<int32_t>(kFtNeedSecondary)) {
      InvtLog(kLogInfo, "%1 Suppress needSecondary state since BRL is starting secondary for vm %2",
              kSaveVm, change.id);
      change.ftState.Reset();
   }
   const bool maskApplies = manager.MaskCleanShutdown() &&
                            vm->connectionState == Pelion::Optional<int32_t>(kCnxInaccessible);
   if (vm->connectionState == Pelion::Optional<int32_t>(kCnxInaccessible)) {
      InvtLog(kLogVerbose, "%1 %2 send notifications for inaccessible vm %3", kSaveVm,
              manager.MaskCleanShutdown() ? "Will" : "Will not", change.id);
   }
   // A local report on a VM that is not connected is stored but not announced. Exceptions are the
   // masked inaccessible case, a change of protection and a power off the manager itself had under
   // way.
   if (vm->connectionState.IsSet() && vm->connectionState.GetValue() != kCnxConnected &&
       !maskApplies && local && !protectionChanged && !power.poweredOffByAgent) {
      InvtLog(kLogInfo, "%1 Not sending notifications for invalid vm %2", kSaveVm, change.id);
      return false;
   }
   if (manager.IsMarkedSLumoLocked(change.id) && !protectionChanged) {
      InvtLog(kLogInfo, "%1 Not sending notifications for storage lumoing vm %2", kSaveVm,
              change.id);
      return false;
   }
   if (stepsChanged || vm->powerState == kPoweredOn) {
      return true;
   }
   // What is left is a minor change to a VM that is not powered on. It is announced only after an
   // unclean power off: a new memory reservation for a cleanly stopped VM is stored and kept
   // quiet, as it is when the clean flag was never set.
   return vm->cleanPowerOff == Csi::kFlagFalse;
}

} // namespace Csi::Inventory
