// What the placement manager does with an engine's answer: recommendations to the execution
// manager, not-placed VMs to their next status, and resource events.
#include "qor/csi/kel/placement/PlacementManagerImpl.h"

#include "gen/csi/SimpleHostRecommendation.h"
#include "ostra/Array.h"
#include "qor/common/QorLocker.h"
#include "qor/common/WorkItem.h"
#include "qor/csi/kel/placement/PlacementLogger.h"
#include "qor/csi/kel/placement/PlacementTypes.h"

#include <exception>

namespace Csi::Placement {
namespace {

// Turns one engine's answer into changes of the request repository. PlacementUpdateCb takes the
// answer: ProcessRecommendation records the placed VMs and strips the recommendation to what the
// execution manager should run, then HandleNotPlacedVms gives the remaining VMs a new status. Both
// fill one shared list of reservation results. Work that leaves the manager (executing, sending
// reservation results, posting resource events) is queued as work items, while repository access
// happens under requestLock. The request itself is removed last, after its leftover VMs have been
// reset.
constexpr const char* kNotEnoughResourcesEvent = "NotEnoughResourcesToStartVmEvent";
constexpr const char* kNoSecondaryHostEvent = "VmNoCompatibleHostForSecondaryEvent";

} // namespace

// Returns false only for an engine that is no longer registered; its late answer is dropped
// without touching the repository. A failed request still returns true, since the answer was dealt
// with.
bool PlacementManagerImpl::PlacementUpdateCb(int32_t engineId, Csi::PlacementUpdate* update) {
   constexpr const char* kTag = "PlacementManagerImpl::PlacementUpdateCb";
   if (!FindEngine(engineId)) {
      LogAt(kLogInfo, "[%1] placement engine %2 no is no longer registered", kTag, engineId);
      return false;
   }
   ReservationResults results;
   results.reserve(10);
   bool failed = true;
   // With any other status neither the recommendation nor the not-placed list is read, so results
   // stays empty and the request is removed as failed.
   if (update->GetRequestStatus() == "RequestCompleted") {
      Pelion::Ref<Csi::PlacementRecommendation> recommendation(update->GetRecommendation());
      if (recommendation) {
         // ProcessRecommendation has to come first: it makes the execution records and cuts the
         // recommendation down in place, and the execution manager must see only the shortened
         // lists.
         if (ProcessRecommendation(recommendation.Get(), results) && executionManager) {
            // The work item holds its own references, so both objects outlive this call even if
            // the executionManager member is replaced before the item runs.
            Pelion::Ref<Csi::Execution::ExecutionManager> execution = executionManager;
            try {
               Csi::QueueWorkItem([execution, recommendation] {
                  execution->ExecutePlacementRecommendation(recommendation);
               });
            } catch (const std::exception& e) {
               // Started but never handed on, the attempts would wait out the execution
               // time-out.
               LogAt(kLogWarning, "[%1] The recommendation could not be handed on: %2", kTag,
                     e.what());
               ResetRecommendedAttempts(*recommendation);
            }
         }
      } else {
         LogAt(kLogVerbose, "[%1] No recommendation is generated", kTag);
      }
      HandleNotPlacedVms(update->GetNotPlacedVms(), results);
      failed = false;
   } else {
      LogAt(kLogInfo, "[%1] Removing failed Request %2 .", kTag, update->GetRequestId());
   }
   if (!results.empty() && reservations != nullptr) {
      ReservationHandler* handler = reservations;
      // self keeps the manager alive until the item runs, and results is captured by value because
      // the local vector is gone by then.
      Pelion::Ref<PlacementManagerImpl> self(this);
      Csi::QueueWorkItem([self, handler, results] { handler->SendReservationResult(results); });
   }
   // Taken only here because ProcessRecommendation, ResetRecommendedAttempts and
   // HandleNotPlacedVms each take requestLock for themselves and release it on return.
   QorLocker hold(*state->requestLock);
   if (!failed) {
      // Neither placed nor reported: without this they would wait out the execution timeout.
      for (const std::string& vm : state->repository->ResetUnattemptedVms(update->GetRequestId())) {
         LogAt(kLogVerbose, "[%1] Vm %2 was neither placed nor reported, reset to ToBePlaced", kTag,
               vm);
      }
   }
   // Must follow ResetUnattemptedVms, which is given the same request id to find the VMs that were
   // left over.
   state->repository->RemoveRequest(update->GetRequestId(), failed);
   return true;
}

// Walks the parallel arrays of VMs, types and hosts and edits them in place. Reservation entries
// go to the reservation handler and are removed, entries for hosts that left the live set are
// removed, and the rest get an execution record. Returns true when at least one entry remains to
// be executed; a recommendation of another class, or one holding nothing but reservations, gives
// false.
bool PlacementManagerImpl::ProcessRecommendation(Csi::PlacementRecommendation* recommendation,
                                                 ReservationResults& results) {
   constexpr const char* kTag = "PlacementManagerImpl::ProcessRecommendation";
   auto* simple = dynamic_cast<Csi::SimpleHostRecommendation*>(recommendation);
   if (simple == nullptr) {
      return false;
   }
   // These are references into the recommendation, so the erasures below change what the execution
   // manager receives and what ResetRecommendedAttempts later walks.
   std::vector<std::string>& vms = simple->GetVms()->GetElements();
   std::vector<std::string>& types = simple->GetTypes()->GetElements();
   std::vector<int32_t>& hosts = simple->GetRecommendedHosts()->GetElements();
   const std::vector<std::string>& hostIndex = simple->GetHostIndex()->GetElements();
   QorLocker hold(*state->requestLock);
   // The shortest array sets the limit, so no index runs past an end: 3 VMs, 3 types and 2 hosts
   // give n = 2.
   size_t n = std::min({vms.size(), types.size(), hosts.size()});
   // There is no increment in the loop header because an erase moves the next entry into slot i.
   // With A, B, C and B erased at i = 1, C is then at index 1 and is looked at next, with n down
   // from 3 to 2.
   for (size_t i = 0; i < n;) {
      const int32_t position = hosts[i];
      // hosts holds positions in hostIndex, not names. A negative position, or one past the end,
      // gives an empty host name: with two names in hostIndex, 1 picks the second and 2 gives "".
      const std::string host = position >= 0 && static_cast<size_t>(position) < hostIndex.size()
                                   ? hostIndex[static_cast<size_t>(position)]
                                   : std::string();
      int32_t type = kVmFailover;
      ParsePlacementType(types[i], type);
      if (IsReservationType(type)) {
         if (reservations != nullptr) {
            reservations->ProcessRecommendation(vms[i], host, types[i], results);
         }
         // Both calls that need vms[i] must come before the erasures, after which index i names
         // the following VM.
         state->repository->RemoveVmIfType(type, vms[i]);
         // All three arrays lose the same index together; erasing from only one would pair later
         // VMs with the wrong type or host.
         vms.erase(vms.begin() + static_cast<std::ptrdiff_t>(i));
         types.erase(types.begin() + static_cast<std::ptrdiff_t>(i));
         hosts.erase(hosts.begin() + static_cast<std::ptrdiff_t>(i));
         --n;
         continue;
      }
      if (hostsOffLive.count(host) > 0) {
         // The host left the live set after the snapshot: the command would not be taken.
         // Left out, the VM goes back to ToBePlaced with the rest of the request.
         LogAt(kLogInfo, "[%1] Vm %2 is not sent to %3, which is no longer live", kTag, vms[i],
               host);
         vms.erase(vms.begin() + static_cast<std::ptrdiff_t>(i));
         types.erase(types.begin() + static_cast<std::ptrdiff_t>(i));
         hosts.erase(hosts.begin() + static_cast<std::ptrdiff_t>(i));
         --n;
         continue;
      }
      if (!state->repository->AddExecutionRecord(vms[i], host, types[i])) {
         LogAt(kLogWarning, "[%1] Cannot set pending action for %2, VM might have been removed",
               kTag, vms[i]);
      }
      ++i;
   }
   LogAt(kLogInfo, "[%1] %2 Vms have been updated", kTag, n);
   return n > 0;
}

// Undoes the attempts recorded by ProcessRecommendation when the work item could not be queued. It
// walks the already shortened VM list, so reservation entries and VMs left out for their host are
// not touched here.
void PlacementManagerImpl::ResetRecommendedAttempts(
    const Csi::PlacementRecommendation& recommendation) {
   const auto* simple = dynamic_cast<const Csi::SimpleHostRecommendation*>(&recommendation);
   if (simple == nullptr) {
      return;
   }
   QorLocker hold(*state->requestLock);
   for (const std::string& vm : simple->GetVms()->GetElements()) {
      if (state->repository->ResetVm(vm, "", kToBePlaced, "", false, false, 0, 0)) {
         LogAt(kLogVerbose, "[%1] Vm %2 reset to ToBePlaced",
               "PlacementManagerImpl::ResetRecommendedAttempts", vm);
      }
   }
}

// Runs in two phases: under requestLock it updates statuses and collects what has to be reported,
// then it queues the events once the lock is released. A null list means there is nothing to do.
void PlacementManagerImpl::HandleNotPlacedVms(
    const Ostra::DataArray<Csi::NotPlacedVmInfo>* notPlaced, ReservationResults& results) {
   constexpr const char* kTag = "PlacementManagerImpl::HandleNotPlacedVms";
   if (notPlaced == nullptr) {
      return;
   }
   std::set<std::string> alreadyRunning;
   std::map<std::string, FaultWithHostInfo> resourceEvents;
   // Asked once before requestLock is taken, so every reservation entry in this answer is judged
   // by the same partition state.
   const bool partitioned = inventory.IsAnyHostPartitioned();
   {
      QorLocker hold(*state->requestLock);
      RecordRepository& repository = *state->repository;
      for (uint32_t i = 0; i < notPlaced->GetLength(); ++i) {
         const Csi::NotPlacedVmInfo& e = *notPlaced->Get(i);
         FaultWithHostInfo info{e.GetEventFault(), e.GetHost().IsSet() ? *e.GetHost() : ""};
         int32_t type = kVmFailover;
         ParsePlacementType(e.GetPlacementType(), type);
         if (IsReservationType(type)) {
            if (reservations != nullptr) {
               reservations->HandleNotPlacedVms(e.GetVm(), type, e.GetFault(), partitioned,
                                                alreadyRunning, results);
            }
            continue;
         }
         // Before the running test: a VM whose power-on is under way is in the snapshot and so
         // reported as running; removing its record would lose the retry of a failed start.
         if (repository.IsExecutionInProgress(e.GetVm()) &&
             e.GetVmStatus() != NotPlacedStatusName(kWaitingForDependencies)) {
            LogAt(kLogVerbose, "Vm %1 has pending execution", e.GetVm());
            continue;
         }
         if (IsFaultOf(e.GetFault(), kInvalidPowerStateFault)) {
            LogAt(kLogVerbose, "[%1] Vm %2 is already running", kTag, e.GetVm());
            // Only collected here; the records are removed in one call after the loop. The same
            // set is also handed to the reservation handler.
            alreadyRunning.insert(e.GetVm());
            continue;
         }
         int32_t status = kToBePlaced;
         if (GetActionForNotPlacedVm(e.GetVm(), e.GetFault(), status) &&
             repository.SetStatus(e.GetVm(), status)) {
            LogAt(kLogVerbose, "[%1] Reset Vm %2, %3 (%4)", kTag, e.GetVm(),
                  FaultTypeName(e.GetEventFault()), FaultTypeName(e.GetFault()));
            // The note in the repository keeps a VM that stays short of resources from being
            // queued for an event again with each answer, for as long as the note stands.
            if (status == kAwaitingRrc && !repository.IsNotPlacedNoted(e.GetVm())) {
               resourceEvents[e.GetVm()] = info;
               repository.SetNotPlacedNoted(e.GetVm());
            }
         }
      }
      repository.RemoveVms(alreadyRunning);
   }
   if (!resourceEvents.empty()) {
      Pelion::Ref<PlacementManagerImpl> self(this);
      Csi::QueueWorkItem(
          [self, resourceEvents] { self->SendNotEnoughResourceEventToBRL(resourceEvents); });
   }
}

// Picks the next status for a VM that was not placed; false means the repository has no record of
// it. It takes no lock itself, so the caller must hold requestLock, as HandleNotPlacedVms does.
bool PlacementManagerImpl::GetActionForNotPlacedVm(const std::string& vm,
                                                   const Ostra::MethodFault* fault,
                                                   int32_t& status) {
   int32_t current = 0, type = 0;
   if (!state->repository->GetStatusAndType(vm, current, type)) {
      return false;
   }
   status = kToBePlaced;
   // A waiting status is given only while the VM is still being placed. Insufficient resources
   // with kBeingPlaced gives kAwaitingRrc; the same fault with any other current status gives
   // kToBePlaced.
   if (IsFaultOf(fault, kInsufficientResourcesFault) && current == kBeingPlaced) {
      status = kAwaitingRrc;
   } else if (IsFaultOf(fault, kCannotAccessVmConfigFault) && current == kBeingPlaced) {
      status = kAwaitingKessaVmChg;
   }
   return true;
}

// Runs later as a work item, so each VM is looked up again and skipped if it has left the
// inventory. The last event posted for a VM is kept in the repository, and an event equal to it is
// not posted again.
void PlacementManagerImpl::SendNotEnoughResourceEventToBRL(
    const std::map<std::string, FaultWithHostInfo>& vms) {
   constexpr const char* kTag = "PlacementManagerImpl::SendNotEnoughResourceEventToBRL";
   for (const auto& [key, info] : vms) {
      std::string reason = FaultTypeName(info.fault.Get());
      PlacementVm vm;
      if (!inventory.FindVm(key, vm)) {
         LogAt(kLogVerbose, "[%1] Vm %2 is no longer in the inventory", kTag, key);
         continue;
      }
      // Reasons outside the known set are passed on as "other", so the receiver sees only known
      // names or that one word; the original name remains in the log.
      if (knownPlacementFaults.count(reason) == 0) {
         LogAt(kLogWarning, "[%1] Unexpected placement fault for %2: %3", kTag, key, reason);
         reason = "other";
      }
      std::string event;
      // A fault tolerance secondary gets no event of its own; a missing host for it is reported on
      // the primary, in the kFtRestartSecondary case below.
      if (vm.ftRole == PlacementVm::kFtSecondary) {
         continue;
      }
      if (vm.ftRole == PlacementVm::kFtPrimary) {
         bool partnerRunning = false;
         std::string last;
         int32_t status = 0, type = 0;
         {
            QorLocker hold(*state->requestLock);
            if (!state->repository->GetStatusAndType(key, status, type)) {
               continue;
            }
            // While the partner's execution is in progress, the primary's lack of resources is not
            // reported.
            partnerRunning = vm.ftPartnerKey.IsSet() &&
                             state->repository->IsExecutionInProgress(*vm.ftPartnerKey);
            last = state->repository->GetLastResourceFault(key);
         }
         if (type == kFtRestartSecondary) {
            if (last != kNoSecondaryHostEvent) {
               event = kNoSecondaryHostEvent;
               LogAt(kLogVerbose, "[%1] Post no compatible host event to BRL for primary Vm %2",
                     kTag, key);
            }
         } else if (!partnerRunning && last != kNotEnoughResourcesEvent) {
            event = kNotEnoughResourcesEvent;
            LogAt(kLogVerbose, "[%1] Post resource request event to BRL for Vm %2 (%3)", kTag, key,
                  reason);
         }
      } else {
         std::string last;
         {
            QorLocker hold(*state->requestLock);
            last = state->repository->GetLastResourceFault(key);
         }
         if (last != kNotEnoughResourcesEvent) {
            event = kNotEnoughResourcesEvent;
            LogAt(kLogVerbose, "[%1] Post resource request event to BRL for Vm %2 (reason=%3)",
                  kTag, key, reason);
         }
      }
      if (event.empty()) {
         continue;
      }
      // Called without requestLock, which was held only for the short reads above, so the callback
      // does not run inside the repository's lock.
      if (environment.postVmEvent) {
         environment.postVmEvent(event, key, reason, info.host);
      }
      QorLocker hold(*state->requestLock);
      // Overwrites the earlier event, so a primary that goes from one kind of event to the other
      // is reported again for each change.
      state->repository->SetLastResourceFault(key, event);
   }
}

} // namespace Csi::Placement
