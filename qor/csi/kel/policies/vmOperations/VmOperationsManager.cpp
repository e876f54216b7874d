// The operation requests of the policies and the pending-work pass that carries them out.
#include "qor/csi/kel/policies/vmOperations/VmOperationsManager.h"

#include "qor/common/QorLocker.h"
#include "qor/csi/kel/inventory/InventoryManager.h"
#include "qor/csi/kel/policies/DumpLines.h"
#include "qor/csi/kel/policies/PlacementAccess.h"
#include "qor/csi/kel/policies/PolicyLogger.h"
#include "qor/csi/kel/policies/PolicyUtilities.h"
#include "qor/csi/kel/policies/vmOperations/RequestVmReservationOperation.h"
#include "qor/csi/kel/policies/vmOperations/VmMonitoringConfigProvider.h"
#include "qor/csi/kel/policies/vmOperations/VmPendingWorkVisitor.h"
#include "qor/csi/kel/policies/vmOperations/VmcpConfigProvider.h"

#include <algorithm>
#include <vector>

namespace Csi::Policies::VmOperations {

namespace {

// The callback takes microseconds, while the rescan interval is kept in seconds.
constexpr int64_t kMicrosPerRescanSecond = 1000000;
constexpr char kPassTag[] = "[VmOperationsManager::PerformPendingOperations]";

// A request's outcome: an error always, an entry when asked, no change never.
template <typename... Args>
bool LogResult(VmOpTable::TransitionResult result, bool logEntered, const char* tag,
               const char* format, const std::string& vmId, const Args&... args) {
   if (result == VmOpTable::kError) {
      // The tag, VM ID and verb fill %1 to %3, so a caller's own arguments start at %4.
      LogAt(kLogError, format, tag, vmId, "Could not transition", args...);
   } else if (result == VmOpTable::kTransitioned || (result == VmOpTable::kEntered && logEntered)) {
      LogAt(kLogVerbose, format, tag, vmId, "Transitioned", args...);
   }
   // An unchanged state counts as success, so repeating a request returns true without a log line.
   return result != VmOpTable::kError;
}

// The summary of an event applied to every VM of the table.
void LogCounts(const char* tag, const char* kind, const std::vector<int32_t>& counts, int32_t type,
               int32_t value) {
   // The indexing relies on the table having sized the vector to four counters. Unchanged VMs are
   // not reported.
   if (counts[VmOpTable::kEntered] != 0) {
      LogAt(kLogVerbose, "%1 %2 VMs entered into a %3 monitoring state. type=%4, value=%5", tag,
            counts[VmOpTable::kEntered], kind, type, value);
   }
   if (counts[VmOpTable::kTransitioned] != 0) {
      LogAt(kLogVerbose, "%1 %2 VMs transitioned to a %3 monitoring state. type=%4, value=%5", tag,
            counts[VmOpTable::kTransitioned], kind, type, value);
   }
   if (counts[VmOpTable::kError] != 0) {
      LogAt(kLogError,
            "%1 %2 VMs encountered errors in transitioning to a %3 monitoring state. type=%4, "
            "value=%5",
            tag, counts[VmOpTable::kError], kind, type, value);
   }
}

// Runs one outward step of a pass; its failure is logged and the pass goes on.
template <typename Step> void RunStep(const char* name, Step step) {
   // Only Pelion exceptions are absorbed; one of another type would leave the pass and skip its
   // remaining steps.
   try {
      step();
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "%1 %2 failed: %3", kPassTag, name, e);
   }
}

} // namespace

// The callback captures a plain pointer to this manager and so does not keep it alive; the
// destructor has to undo the link.
VmOperationsManager::VmOperationsManager(Csi::WorkQueue* workQueue)
    : rescanCallback(new QorScheduledSingleCallback(
          Pelion::Functor<void>([this] { PerformPendingOperations(); }))),
      vmOpTable(new VmOpTable()), workQueue(workQueue),
      lock(new QorMutex("VmOperationsManager", 1, false)) {}

VmOperationsManager::~VmOperationsManager() {
   // The callback is reference counted and may outlive the manager. With an empty function in
   // place, a rescan that fires later does not reach a destroyed object.
   rescanCallback->SetFunction(Pelion::Functor<void>([] {}));
}

bool VmOperationsManager::RequestMonitoring(const std::string& vmId, int64_t seconds) {
   QorLocker hold(*lock);
   // The transition and its log line both happen under the lock, so the lines for a VM appear in
   // the order of its transitions.
   return LogResult(vmOpTable->Monitor(vmId, seconds), true,
                    "[VmOperationsManager::RequestMonitoring]",
                    "%1 VM ID %2: %3 to 'MonitorPower' state", vmId);
}

bool VmOperationsManager::RequestHeartbeatMonitoring(const std::string& vmId, HeartbeatType type,
                                                     HeartbeatValue value,
                                                     bool guestKernelCrashed) {
   QorLocker hold(*lock);
   return LogResult(vmOpTable->MonitorHeartbeat(vmId, type, value, guestKernelCrashed), true,
                    "[VmOperationsManager::RequestHeartbeatMonitoring]",
                    "%1 VM ID %2: %3 to a heartbeat monitoring state. type=%4, value=%5 "
                    "guestKernelCrashed=%6",
                    vmId, int32_t(type), int32_t(value), guestKernelCrashed);
}

bool VmOperationsManager::RequestImmediateReset(const std::string& vmId) {
   QorLocker hold(*lock);
   return LogResult(vmOpTable->ImmediateReset(vmId), true,
                    "[VmOperationsManager::RequestImmediateReset]",
                    "%1 VM ID %2: %3 to 'Reset' state", vmId);
}

bool VmOperationsManager::CancelImmediateReset(const std::string& vmId) {
   QorLocker hold(*lock);
   return LogResult(vmOpTable->CancelImmediateReset(vmId), true,
                    "[VmOperationsManager::CancelImmediateReset]",
                    "%1 VM ID %2: %3 to 'Cancel Immediate Reset' state", vmId);
}

bool VmOperationsManager::RequestVmcpMonitoring(const std::string& vmId, ComponentType type,
                                                ComponentState state) {
   QorLocker hold(*lock);
   return LogResult(vmOpTable->MonitorComponent(vmId, type, state), true,
                    "[VmOperationsManager::RequestVmcpMonitoring]",
                    "%1 VM ID %2: %3 to a component monitoring state. type=%4, value=%5", vmId,
                    int32_t(type), int32_t(state));
}

bool VmOperationsManager::RequestPlacement(const std::string& vmId, Csi::PlacementType type) {
   QorLocker hold(*lock);
   return LogResult(vmOpTable->Place(vmId, type), true, "[VmOperationsManager::RequestPlacement]",
                    "%1 VM ID %2: %3 to 'Placement' state for '%4'", vmId, PlacementTypeName(type));
}

bool VmOperationsManager::RequestCancelPlacement(const std::string& vmId, Csi::PlacementType type) {
   QorLocker hold(*lock);
   // Entries are not logged here: cancelling for a VM that had no state is no news, so only real
   // transitions and errors show up.
   return LogResult(vmOpTable->CancelPlacement(vmId, type), false,
                    "[VmOperationsManager::RequestCancelPlacement]",
                    "%1 VM ID %2: %3 to 'Cancel' state for '%4'", vmId, PlacementTypeName(type));
}

void VmOperationsManager::RequestHeartbeatMonitoringForAny(HeartbeatType type, HeartbeatValue value,
                                                           bool guestKernelCrashed) {
   std::vector<int32_t> counts;
   {
      // The lock covers only the walk over the table; the counts are local, so the summary is
      // logged after its release.
      QorLocker hold(*lock);
      vmOpTable->MonitorHeartbeatForAll(type, value, guestKernelCrashed, counts);
   }
   LogCounts("[VmOperationsManager::RequestHeartbeatMonitoringForAny]", "heartbeat", counts,
             int32_t(type), int32_t(value));
}

void VmOperationsManager::RequestVmcpMonitoringForAny(ComponentType type, ComponentState state) {
   std::vector<int32_t> counts;
   {
      QorLocker hold(*lock);
      vmOpTable->MonitorComponentForAll(type, state, counts);
   }
   LogCounts("[VmOperationsManager::RequestVmcpMonitoringForAny]", "component", counts,
             int32_t(type), int32_t(state));
}

void VmOperationsManager::SetVmMonitoringConfigProvider(
    const Pelion::Ref<VmMonitoringConfigProvider>& provider) {
   QorLocker hold(*lock);
   // The manager's reference owns the provider, and the table keeps only the plain pointer. Both
   // must change under one hold of the lock, or an event could use a provider that was already
   // released. A null provider clears both.
   vmMonitoringConfigProvider = provider;
   vmOpTable->SetVmMonitoringConfigProvider(provider.Get());
}

void VmOperationsManager::SetVmcpConfigProvider(const Pelion::Ref<VmcpConfigProvider>& provider) {
   QorLocker hold(*lock);
   vmcpConfigProvider = provider;
   vmOpTable->SetVmcpConfigProvider(provider.Get());
}

// A pass has two phases: it collects the work under the lock, then carries it out from the visitor
// without holding the lock itself. Requests from other threads can therefore change the table
// meanwhile; their work is left for a later pass.
void VmOperationsManager::PerformPendingOperations() {
   VmPendingWorkVisitor work;
   {
      QorLocker hold(*lock);
      // The order matters. Evaluating first lets the visitor see the states as they are now, and
      // reaping last lets a finished state hand over its remaining work before it is removed.
      vmOpTable->EvaluateAll();
      vmOpTable->AcceptAll(work);
      vmOpTable->Reap();
   }
   // A copy, because building the placements adds further cancellations to those the states asked
   // for.
   Cancellations cancellations = work.GetCancellations();
   Placements placements;
   BuildPlacements(work, placements, cancellations);
   // Cancellations go out before placements, so a VM's placement of the opposite type is withdrawn
   // before the new one is added.
   RunStep("Cancelling placements", [&] { PerformCancellations(cancellations); });
   RunStep("Placing VMs", [&] { PerformPlacements(placements); });
   RunStep("Checking I/O", [&] { PerformCheckIoStats(work.GetIoStatsChecks()); });
   RunStep("Resetting VMs", [&] { PerformResets(work.GetResets()); });
   RunStep("Requesting reservations",
           [&] { PerformVmReservationRequest(work.GetReservationRequests()); });
   RunStep("Terminating VMs", [&] { PerformTerminations(work.GetTerminations()); });
   RunStep("Resetting VMs immediately", [&] { PerformImmediateResets(work.GetImmediateResets()); });
   // The pass schedules its successor only when a visited state asked for another look; otherwise
   // the next pass comes from elsewhere.
   if (work.NeedsRecheck()) {
      RequestRescan(rescanInterval);
   }
}

// One recorded VM can expand into several to place. The type comes from the lookup, not from the
// recorded value: when the secondary is to be restarted, each listed VM is placed as
// FtRestartSecondary and its VmFailover placement is cancelled, and otherwise the reverse.
void VmOperationsManager::BuildPlacements(const VmPendingWorkVisitor& work, Placements& placements,
                                          Cancellations& cancellations) {
   for (const auto& [vmId, recorded] : work.GetPlacements()) {
      std::vector<std::string> vms;
      bool restartSecondary = false;
      if (!Utilities::GetVmPlacement(vmId, vms, restartSecondary)) {
         LogAt(kLogVerbose, "%1 No placement information returned for VM %2, skipping processing.",
               kPassTag, vmId);
         // Only this VM is skipped; the others are still built.
         continue;
      }
      const Csi::PlacementType placed = restartSecondary ? Csi::PlacementType::FtRestartSecondary
                                                         : Csi::PlacementType::VmFailover;
      const Csi::PlacementType other = restartSecondary ? Csi::PlacementType::VmFailover
                                                        : Csi::PlacementType::FtRestartSecondary;
      for (const std::string& vm : vms) {
         // A VM listed more than once keeps the last type assigned here, while the multimap
         // gathers every cancellation.
         placements[vm] = static_cast<int32_t>(placed);
         cancellations.emplace(vm, other);
      }
   }
}

void VmOperationsManager::PerformCancellations(const Cancellations& cancellations) {
   std::shared_ptr<PlacementAccess> placement = GetPlacementAccess();
   // Without placement access the cancellations of this pass are not sent.
   if (!placement || cancellations.empty()) {
      return;
   }
   // The placement side takes one type per VM a call: a VM with two cancellations gets the
   // second in a later call rather than lose it.
   std::vector<PlacementAccess::VmTypeMap> rounds;
   std::map<std::string, size_t> seen;
   for (const auto& [vmId, type] : cancellations) {
      // The count before the increment is the VM's round. With A cancelled twice and B once, the
      // rounds are {A, B} and then {A}.
      const size_t round = seen[vmId]++;
      if (rounds.size() <= round) {
         // A VM reaches a round only after filling the earlier ones, so this grows the list by one
         // at a time.
         rounds.resize(round + 1);
      }
      rounds[round][vmId] = static_cast<int32_t>(type);
   }
   for (const PlacementAccess::VmTypeMap& round : rounds) {
      placement->CancelVmPlacement(round);
   }
}

void VmOperationsManager::PerformPlacements(const Placements& placements) {
   if (placements.empty()) {
      return;
   }
   Placements protectedVms;
   // The filter writes the VMs to keep into the second map; only those are counted in the log and
   // sent.
   Csi::Inventory::GetInventoryManager()->FilterUnprotectedVms(placements, protectedVms);
   if (protectedVms.empty()) {
      return;
   }
   LogAt(kLogInfo, "%1 Sending a list of %2 VMs to the placement manager for placement.",
         "[VmOperationsManager::PerformPlacements]", protectedVms.size());
   std::shared_ptr<PlacementAccess> placement = GetPlacementAccess();
   if (placement) {
      placement->AddVmToPlace(protectedVms);
   }
}

void VmOperationsManager::RequestRescan(int64_t seconds) {
   // An interval of 3 seconds becomes 3000000 microseconds.
   rescanCallback->Request(seconds * kMicrosPerRescanSecond);
}

void VmOperationsManager::Dump(Pelion::Writer& writer, int32_t indent) {
   // The table has no lock of its own, so the dump holds the manager's to keep the states from
   // changing while they are printed.
   QorLocker hold(*lock);
   WriteDumpLine(writer, indent, "VmOperationsManager", "(object)");
   WriteDumpLine(writer, indent + 4, "_vmOpTable", DumpAddress(vmOpTable.Get()));
   vmOpTable->Dump(writer, indent + 8);
   WriteDumpLine(writer, indent + 4, "_vmOpTable rescan pending",
                 rescanCallback->IsPending() ? "true" : "false");
}

} // namespace Csi::Policies::VmOperations
