// Placement requests: which records are ready, and the requests handed to engines.
#include "qor/csi/kel/placement/RecordRepository.h"

#include "gen/csi/PlacementRequestEntry.h"
#include "ostra/Array.h"
#include "pelion/core/Clock.h"
#include "qor/csi/kel/placement/PlacementLogger.h"
#include "qor/csi/kel/placement/PlacementPolicySettings.h"
#include "qor/csi/kel/placement/PlacementTypes.h"

namespace Csi::Placement {
namespace {

// Turns ready records into placement requests and tracks each request until it is removed.
// CreatePlacementRequest only selects VMs and leaves their status alone; AddRequest then marks
// them BeingPlaced and ties them to the request, so it must follow before the next request is
// created or the same VMs are chosen again. Afterwards, ResetUnattemptedVms frees the VMs that got
// no attempt, and RemoveRequest drops the request. Both compare the record's request reference, so
// an old request can't disturb a VM that has moved on to a newer one.
constexpr const char* kCreateTag = "RR::CreatePlacementRequest";

void AppendEntry(Csi::PlacementRequest& request, const std::string& vm, int32_t type) {
   Pelion::Ref<Csi::PlacementRequestEntry> entry(new Csi::PlacementRequestEntry());
   entry->SetTypeProperty(PlacementTypeName(type));
   // The path and the id both carry the record's key; AddRequest finds the record again through
   // the path.
   entry->SetVmCfgPath(vm);
   entry->SetVmId(vm);
   request.GetEntries()->Append(entry.Get());
}

} // namespace

bool RecordRepository::CreatePlacementRequest(const PlacementPolicySettings& settings,
                                              Pelion::Ref<Csi::PlacementRequest>& out) {
   const uint64_t now = Pelion::System::GetMonotonicTime();
   Pelion::Ref<Csi::PlacementRequest> request(new Csi::PlacementRequest());
   std::set<std::string> excluded;
   int32_t haDisabled = 0, beingPlaced = 0, waitingResources = 0, awaitingChange = 0,
           inTimeDelay = 0;
   for (const auto& [vm, record] : vms) {
      switch (record->status) {
      case kBeingPlaced:
         ++beingPlaced;
         continue;
      case kAwaitingRrc:
         ++waitingResources;
         continue;
      case kAwaitingKessaVmChg:
         ++awaitingChange;
         continue;
      default:
         break;
      }
      // Runs only for records ready by status; ResetVm sets this time after a finished attempt,
      // and a new record has 0 and passes at once.
      if (record->nextAttemptTime > now) {
         ++inTimeDelay;
         continue;
      }
      // The other types, 1, 3 and 4, are requested whatever the failover, host monitoring and
      // priority settings say.
      if (record->type != kVmFailover && record->type != kVmReservation) {
         AppendEntry(*request, vm, record->type);
         continue;
      }
      const bool priorityEnabled = settings.GetRestartPriority(vm) != 0;
      if (settings.isFailoverEnabled && settings.isHostMonitoringEnabled && priorityEnabled) {
         AppendEntry(*request, vm, record->type);
         continue;
      }
      std::string reason;
      if (!priorityEnabled) {
         reason += "VM is HA disabled";
         ++haDisabled;
         if (poster) {
            poster(vm, "com.zembla.brl.HA.VMIsHADisabledRestartEvent", "info");
         }
         // Keys are gathered here and erased after the loop, since erasing from the map inside it
         // would invalidate the iterator in use. A VM held back only by the two global switches is
         // not gathered: its record stays and is looked at again on the next call.
         excluded.insert(vm);
      }
      if (!settings.isFailoverEnabled) {
         reason += "HA is disabled";
      }
      if (!settings.isHostMonitoringEnabled) {
         reason += "Host monitoring is disabled";
      }
      LogAt(kLogVerbose, "[%1] Vm %2 will not be restarted because %3:", kCreateTag, vm, reason);
   }
   const bool switchesOff = !settings.isFailoverEnabled || !settings.isHostMonitoringEnabled;
   if (haDisabled > 0 || beingPlaced > 0 || waitingResources > 0 || inTimeDelay > 0 ||
       (!vms.empty() && switchesOff)) {
      LogAt(kLogInfo,
            "[%1] %2 total VMs with some excluded: %3 VM disabled; %4 VMs being placed; %5 VMs "
            "waiting resources; %6 VMs awaiting Kessa VM access change; %7 VMs in time delay;%8%9",
            kCreateTag, vms.size(), haDisabled, beingPlaced, waitingResources, awaitingChange,
            inTimeDelay, settings.isFailoverEnabled ? "" : " HA disabled;",
            settings.isHostMonitoringEnabled ? "" : " host monitoring disabled");
   }
   RemoveVms(excluded);
   if (request->GetEntries()->GetLength() == 0) {
      return false;
   }
   // The id is taken only once there is something to send, so empty rounds leave no gaps. The
   // counter gives its old value, making the first id 0.
   request->SetRequestId(nextRequestId.fetch_add(1));
   out = request;
   return true;
}

void RecordRepository::AddRequest(const Csi::PlacementRequest& request, int32_t engineId) {
   const uint64_t now = Pelion::System::GetMonotonicTime();
   Pelion::Ref<RequestRecord> record(new RequestRecord());
   record->id = request.GetRequestId();
   record->engineId = engineId;
   record->issueTime = now;
   const Ostra::DataArray<Csi::PlacementRequestEntry>& entries = *request.GetEntries();
   for (uint32_t i = 0; i < entries.GetLength(); ++i) {
      const Csi::PlacementRequestEntry* entry = entries.Get(i);
      auto found = vms.find(entry->GetVmCfgPath());
      // A VM may have been removed since the request was made; it is skipped and does not appear
      // in the request's record.
      if (found == vms.end()) {
         continue;
      }
      record->vms.insert(found->first);
      VmRecord& vm = *found->second;
      vm.status = kBeingPlaced;
      // The record takes the type named in the entry, and keeps its own if the name is unknown.
      ParsePlacementType(entry->GetTypeProperty(), vm.type);
      vm.request = record;
      vm.lastTransitionTime = now;
      vm.nextAttemptTime = now;
   }
   requests[record->id] = record;
}

// Without reset only the table entry goes: the VMs keep their status and their reference, which
// keeps the request record alive.
bool RecordRepository::RemoveRequest(int32_t requestId, bool reset) {
   auto found = requests.find(requestId);
   if (found == requests.end()) {
      return false;
   }
   const Pelion::Ref<RequestRecord> record = found->second;
   if (reset) {
      for (const std::string& key : record->vms) {
         auto vm = vms.find(key);
         // A VM put in a newer request meanwhile belongs to that one.
         if (vm != vms.end() && vm->second->request.Get() == record.Get()) {
            vm->second->status = kToBePlaced;
            vm->second->request = nullptr;
         }
      }
   }
   requests.erase(found);
   return true;
}

std::vector<std::string> RecordRepository::ResetUnattemptedVms(int32_t requestId) {
   std::vector<std::string> reset;
   auto found = requests.find(requestId);
   if (found == requests.end()) {
      return reset;
   }
   for (const std::string& key : found->second->vms) {
      auto vm = vms.find(key);
      // With VMs A and B in the request and an attempt opened only for A, B goes back to
      // ToBePlaced and is returned, while A is left to its attempt. The request itself stays until
      // RemoveRequest.
      if (vm != vms.end() && vm->second->request.Get() == found->second.Get() &&
          vm->second->status == kBeingPlaced && !vm->second->IsExecutionInProgress()) {
         vm->second->status = kToBePlaced;
         reset.push_back(key);
      }
   }
   return reset;
}

} // namespace Csi::Placement
