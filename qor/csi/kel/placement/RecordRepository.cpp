// The VM records and their attempts.
#include "qor/csi/kel/placement/RecordRepository.h"

#include "pelion/core/Clock.h"
#include "qor/csi/kel/placement/PlacementLogger.h"
#include "qor/csi/kel/placement/PlacementTypes.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace Csi::Placement {
namespace {

// Keeps one record per VM key and moves it between waiting and being placed as attempts start and
// end. AddVm creates the record, AddExecutionRecord opens an attempt, SetExecutionHost notes where
// its command was sent, and ResetVm closes it. An attempt is open while its finish time is 0, and
// only the last one in the list can be open, because a new one is refused until then. The mass
// resets at the end pick records by age, host or status and make them ready for placement again.
constexpr uint64_t kRecordUsPerSecond = 1000000;
// The management API's timed-out fault, recorded for attempts that never answered.
constexpr const char* kTimedOutFault = "tovan.fault.Timedout";

} // namespace

RecordRepository::RecordRepository(HaEventPoster poster) : poster(std::move(poster)) {
   vms.reserve(10);
   requests.reserve(10);
}

bool RecordRepository::AddVm(int32_t type, const std::string& vm) {
   auto found = vms.find(vm);
   if (found == vms.end()) {
      Pelion::Ref<VmRecord> record(new VmRecord());
      record->type = type;
      record->status = kToBePlaced;
      vms.emplace(vm, record);
      return true;
   }
   // Adding a known VM again keeps its attempts, back-off and next attempt time. Only a changed
   // type has an effect, and the status goes back to ToBePlaced just when no attempt is open;
   // otherwise the running attempt would lose its BeingPlaced status and the VM could be requested
   // a second time.
   VmRecord& record = *found->second;
   if (record.type != type) {
      LogAt(kLogVerbose, "[%1] %2 has a type change %3 => %4", "RR::AddVm", vm, record.type, type);
      record.type = type;
      if (!record.IsExecutionInProgress()) {
         record.status = kToBePlaced;
      }
   }
   return false;
}

Pelion::Ref<RecordRepository::VmRecord> RecordRepository::GetVmRecord(const std::string& vm) const {
   auto found = vms.find(vm);
   return found == vms.end() ? Pelion::Ref<VmRecord>() : found->second;
}

bool RecordRepository::GetStatusAndType(const std::string& vm, int32_t& status,
                                        int32_t& type) const {
   auto found = vms.find(vm);
   if (found == vms.end()) {
      return false;
   }
   status = found->second->status;
   type = found->second->type;
   return true;
}

// Changes the status alone: attempts, delay and request stay as they are, so an open attempt
// remains open whatever status is set here.
bool RecordRepository::SetStatus(const std::string& vm, int32_t status) {
   auto found = vms.find(vm);
   if (found == vms.end()) {
      return false;
   }
   found->second->status = status;
   return true;
}

bool RecordRepository::IsNotPlacedNoted(const std::string& vm) const {
   auto found = vms.find(vm);
   return found != vms.end() && found->second->notPlacedNoted;
}

void RecordRepository::SetNotPlacedNoted(const std::string& vm) {
   auto found = vms.find(vm);
   if (found != vms.end()) {
      found->second->notPlacedNoted = true;
   }
}

std::string RecordRepository::GetLastResourceFault(const std::string& vm) const {
   auto found = vms.find(vm);
   return found == vms.end() ? std::string() : found->second->lastResourceFault;
}

void RecordRepository::SetLastResourceFault(const std::string& vm, const std::string& eventClass) {
   auto found = vms.find(vm);
   if (found != vms.end()) {
      found->second->lastResourceFault = eventClass;
   }
}

bool RecordRepository::RemoveVmIfType(int32_t type, const std::string& vm) {
   auto found = vms.find(vm);
   if (found == vms.end() || found->second->type != type) {
      return false;
   }
   vms.erase(found);
   return true;
}

int32_t RecordRepository::RemoveVms(const std::set<std::string>& keys) {
   int32_t removed = 0;
   for (const std::string& vm : keys) {
      // Erasing by key gives 1 or 0, so keys without a record are passed over and the sum is the
      // number really removed.
      removed += static_cast<int32_t>(vms.erase(vm));
   }
   return removed;
}

void RecordRepository::Clear() {
   vms.clear();
   requests.clear();
}

bool RecordRepository::CountStatuses(int32_t& toBePlaced, int32_t& beingPlaced,
                                     int32_t& awaitingRrc, int32_t& awaitingKessa) const {
   // The four counters are cleared first, so the caller gets zeros, not old values, when nothing
   // is counted.
   toBePlaced = beingPlaced = awaitingRrc = awaitingKessa = 0;
   bool counted = false;
   for (const auto& [vm, record] : vms) {
      if (record->type >= kVmReservation) {
         continue;
      }
      switch (record->status) {
      case kToBePlaced:
         ++toBePlaced;
         break;
      case kBeingPlaced:
         ++beingPlaced;
         break;
      case kAwaitingRrc:
         ++awaitingRrc;
         break;
      case kAwaitingKessaVmChg:
         ++awaitingKessa;
         break;
      default:
         // This continues the loop over the records, so a status outside 0 to 3 does not turn the
         // result true.
         continue;
      }
      counted = true;
   }
   return counted;
}

// Opens an attempt for a known VM that has none open. This sets the transition time that ResetVms
// later compares with its cutoff, so a placement's age counts from here and no longer from when
// its request was added.
bool RecordRepository::AddExecutionRecord(const std::string& vm, const std::string& placementHost,
                                          const std::string& kindName) {
   auto found = vms.find(vm);
   if (found == vms.end() || found->second->IsExecutionInProgress()) {
      return false;
   }
   Pelion::Ref<ExecutionRecord> attempt(new ExecutionRecord());
   attempt->placementHost = placementHost;
   // An unknown name leaves the kind at its default, 0.
   ParsePlacementType(kindName, attempt->kind);
   VmRecord& record = *found->second;
   record.executions.push_back(attempt);
   record.lastTransitionTime = Pelion::System::GetMonotonicTime();
   record.status = kBeingPlaced;
   return true;
}

bool RecordRepository::SetExecutionHost(const std::string& vm, const std::string& host) {
   auto found = vms.find(vm);
   // The host goes to the newest attempt, finished or not; it is the host that ResetVm later
   // compares with the reporting one.
   if (found == vms.end() || found->second->executions.empty()) {
      return false;
   }
   found->second->executions.back()->executionHost = host;
   return true;
}

bool RecordRepository::GetInProgressExecution(const std::string& vm, std::string& host,
                                              int32_t& kind) const {
   auto found = vms.find(vm);
   if (found == vms.end() || !found->second->IsExecutionInProgress()) {
      return false;
   }
   host = found->second->executions.back()->placementHost;
   kind = found->second->executions.back()->kind;
   return true;
}

bool RecordRepository::IsExecutionInProgress(const std::string& vm) const {
   auto found = vms.find(vm);
   return found != vms.end() && found->second->IsExecutionInProgress();
}

void RecordRepository::GetPendingExecutions(HostAndKindMap& out) const {
   out.clear();
   for (const auto& [vm, record] : vms) {
      if (record->IsExecutionInProgress()) {
         const ExecutionRecord& attempt = *record->executions.back();
         out[vm] = {attempt.placementHost, attempt.kind};
      }
   }
}

// Complements GetPendingExecutions: each record lands in exactly one of the two maps. With no
// attempt to read from, the host is empty and the kind is the record's own type.
void RecordRepository::GetVmsWithoutPendingExecution(HostAndKindMap& out) const {
   out.clear();
   for (const auto& [vm, record] : vms) {
      if (!record->IsExecutionInProgress()) {
         out[vm] = {std::string(), record->type};
      }
   }
}

// Counts finished attempts and the open one. An unknown VM gives -1, so it can be told from a
// known VM with 0 attempts.
int32_t RecordRepository::GetAttemptCount(const std::string& vm) const {
   auto found = vms.find(vm);
   return found == vms.end() ? -1 : static_cast<int32_t>(found->second->executions.size());
}

int32_t RecordRepository::GetSecondsSinceFirstAttemptFinished(const std::string& vm) const {
   auto found = vms.find(vm);
   if (found == vms.end()) {
      return -1;
   }
   // A known VM gives 0 until its first attempt has finished, while an unknown one gives -1. Later
   // attempts don't move the starting point, and the division drops fractions: 2,500,000
   // microseconds give 2.
   if (found->second->executions.empty() || found->second->executions.front()->finishTime == 0) {
      return 0;
   }
   const uint64_t now = Pelion::System::GetMonotonicTime();
   return static_cast<int32_t>((now - found->second->executions.front()->finishTime) /
                               kRecordUsPerSecond);
}

void RecordRepository::GetHostsOfFinishedAttempts(const std::string& vm, int32_t kind,
                                                  std::set<std::string>& out) const {
   out.clear();
   auto found = vms.find(vm);
   if (found == vms.end()) {
      return;
   }
   for (const Pelion::Ref<ExecutionRecord>& attempt : found->second->executions) {
      // An attempt counts only if it finished, is of the same kind and had an execution host, so
      // one that was never sent rules out no host. What is collected is the placement host, as the
      // command may have gone to another one.
      if (attempt->finishTime != 0 && attempt->kind == kind && !attempt->executionHost.empty()) {
         out.insert(attempt->placementHost);
      }
   }
}

bool RecordRepository::ResetVm(const std::string& vm, const std::string& reportingHost,
                               int32_t status, const std::string& fault, bool finished,
                               bool backoff, int32_t delaySeconds, int32_t maxDelaySeconds) {
   auto found = vms.find(vm);
   if (found == vms.end() || !found->second->IsExecutionInProgress()) {
      return false;
   }
   VmRecord& record = *found->second;
   ExecutionRecord& attempt = *record.executions.back();
   // An empty reporting host skips this check, which is how ResetVms ends attempts without a
   // report. An attempt whose execution host is still unset matches no named host, so such a
   // report is ignored.
   if (!reportingHost.empty() && reportingHost != attempt.executionHost) {
      LogAt(kLogVerbose,
            "[%1] Receive an update for %2 from an unexpected host (%3 != %4) possibly because of "
            "master failure. Ignore this update",
            "RR::ResetVm", vm, reportingHost, attempt.executionHost);
      return false;
   }
   if (finished) {
      const uint64_t now = Pelion::System::GetMonotonicTime();
      int32_t delay = delaySeconds;
      if (backoff) {
         // The stored delay is the one for the next failure, and 0 means that no back-off has
         // begun. With a delay of 30 and a maximum of 100, successive failures wait 30, 60 and
         // then 100 seconds. The doubling is done in 64 bits so that it can't overflow before the
         // maximum is applied.
         if (record.retryDelaySec == 0) {
            record.retryDelaySec = delaySeconds;
         }
         delay = record.retryDelaySec;
         record.retryDelaySec = static_cast<int32_t>(
             std::min<int64_t>(2 * static_cast<int64_t>(delay), maxDelaySeconds));
      }
      // CreatePlacementRequest passes the VM over until this time, even if its status is already
      // ToBePlaced.
      record.nextAttemptTime =
          now + static_cast<uint64_t>(static_cast<int64_t>(delay)) * kRecordUsPerSecond;
      attempt.fault = fault;
      attempt.finishTime = now;
   } else {
      // The attempt never ran: it counts neither as an attempt nor toward the back-off.
      record.executions.pop_back();
   }
   record.status = status;
   return true;
}

// Picks BeingPlaced records whose last transition is before the cutoff or whose open attempt
// involves one of the hosts. The callers use the two ends of the range: cutoff 0 matches no time,
// leaving only the host test, and the largest value matches every time.
int32_t RecordRepository::ResetVms(uint64_t cutoff, const std::set<std::string>& hosts) {
   std::vector<std::string> toReset;
   for (const auto& [vm, record] : vms) {
      if (record->status != kBeingPlaced) {
         continue;
      }
      if (record->lastTransitionTime < cutoff) {
         toReset.push_back(vm);
      } else if (!hosts.empty() && record->IsExecutionInProgress()) {
         // A secondary's command goes to its primary's host, not to the one placed on.
         const ExecutionRecord& attempt = *record->executions.back();
         if (hosts.count(attempt.placementHost) > 0 || hosts.count(attempt.executionHost) > 0) {
            toReset.push_back(vm);
         }
      }
   }
   int32_t reset = 0;
   for (const std::string& vm : toReset) {
      VmRecord& record = *vms[vm];
      if (record.IsExecutionInProgress()) {
         // Delay 0 without back-off makes the VM ready at once and leaves its stored retry delay
         // unchanged. The attempt stays in the list as finished with the timed-out fault, so it
         // still counts in GetAttemptCount.
         reset += ResetVm(vm, "", kToBePlaced, kTimedOutFault, true, false, 0, 0) ? 1 : 0;
      } else {
         // In a request that was never answered: no attempt to end, but it must not wait for
         // ever.
         record.status = kToBePlaced;
         ++reset;
      }
   }
   if (!vms.empty()) {
      LogAt(kLogVerbose, "[%1] Reset %2 Vms. Records = %3", "RR::ResetVms", reset, vms.size());
   }
   return reset;
}

int32_t RecordRepository::ResetVmsOlderThan(int64_t seconds) {
   const uint64_t now = Pelion::System::GetMonotonicTime();
   const uint64_t span = static_cast<uint64_t>(seconds) * kRecordUsPerSecond;
   // The times are unsigned, so a span longer than the clock's current value would wrap round to a
   // huge cutoff and reset everything; 0 resets nothing instead.
   return ResetVms(now > span ? now - span : 0, {});
}

int32_t RecordRepository::ResetVmsOnHosts(const std::set<std::string>& hosts) {
   return ResetVms(0, hosts);
}

int32_t RecordRepository::ResetPlacementsInProgress() {
   return ResetVms(std::numeric_limits<uint64_t>::max(), {});
}

int32_t RecordRepository::ResetAwaitingChangeVms(int32_t status) {
   int32_t count = 0;
   for (auto& [vm, record] : vms) {
      // Only records in exactly the given status change. The next attempt time is kept, so a VM
      // still in its retry delay goes on waiting after the reset.
      if (record->status == status && !record->IsExecutionInProgress()) {
         record->status = kToBePlaced;
         ++count;
      }
   }
   LogAt(kLogVerbose, "[%1] %2 Vms have been updated", "RR::ResetAwaitingChangeVms", count);
   return count;
}

} // namespace Csi::Placement
