// The master's memory of every VM to restart: its placement state, its attempts and the
// request it is in.
#pragma once

#include "gen/csi/PlacementRequest.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/core/Writer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Csi::Placement {

class PlacementPolicySettings;

// Raises an HA event about a VM: (VM key, event type id, severity).
using HaEventPoster =
    std::function<void(const std::string&, const std::string&, const std::string&)>;

// Not locked: the placement manager calls it under its request lock. Times are monotonic
// microseconds; 0 means "not set".
class RecordRepository : public Pelion::ObjectImpl {
public:
   class RequestRecord : public Pelion::ObjectImpl {
   public:
      int32_t id = 0;
      int32_t engineId = 0;
      uint64_t issueTime = 0;
      std::unordered_set<std::string> vms;
   };

   class ExecutionRecord : public Pelion::ObjectImpl {
   public:
      std::string placementHost;
      std::string executionHost;
      int32_t kind = 0;
      std::string fault;
      // 0 while the attempt is in progress.
      uint64_t finishTime = 0;
   };

   class VmRecord : public Pelion::ObjectImpl {
   public:
      int32_t type = 0;
      int32_t status = 0;
      int32_t retryDelaySec = 0;
      std::list<Pelion::Ref<ExecutionRecord>> executions;
      Pelion::Ref<RequestRecord> request;
      uint64_t lastTransitionTime = 0;
      uint64_t nextAttemptTime = 0;
      bool notPlacedNoted = false;
      // The class of the last resource event posted for the VM; "" for none.
      std::string lastResourceFault;

      bool IsExecutionInProgress() const {
         return !executions.empty() && executions.back()->finishTime == 0;
      }
   };

   // VM key -> (host, placement type).
   using HostAndKindMap = std::map<std::string, std::pair<std::string, int32_t>>;

   explicit RecordRepository(HaEventPoster poster);

   bool AddVm(int32_t type, const std::string& vm);
   Pelion::Ref<VmRecord> GetVmRecord(const std::string& vm) const;
   bool GetStatusAndType(const std::string& vm, int32_t& status, int32_t& type) const;
   bool SetStatus(const std::string& vm, int32_t status);
   bool IsNotPlacedNoted(const std::string& vm) const;
   void SetNotPlacedNoted(const std::string& vm);
   std::string GetLastResourceFault(const std::string& vm) const;
   void SetLastResourceFault(const std::string& vm, const std::string& eventClass);
   bool RemoveVmIfType(int32_t type, const std::string& vm);
   int32_t RemoveVms(const std::set<std::string>& vms);
   void Clear();
   // Records of the restart types (below 2) by status 0 to 3; true when any was counted.
   bool CountStatuses(int32_t& toBePlaced, int32_t& beingPlaced, int32_t& awaitingRrc,
                      int32_t& awaitingKessa) const;

   // The ready VMs as a request with the next id; false, with no id used, when none is ready.
   // Posts the HA-disabled event for, and removes, VMs whose restart priority is disabled.
   bool CreatePlacementRequest(const PlacementPolicySettings& settings,
                               Pelion::Ref<Csi::PlacementRequest>& out);
   void AddRequest(const Csi::PlacementRequest& request, int32_t engineId);
   bool RemoveRequest(int32_t requestId, bool reset);
   // The VMs still in the request that are BeingPlaced without an attempt go back to
   // ToBePlaced; returns their keys.
   std::vector<std::string> ResetUnattemptedVms(int32_t requestId);

   bool AddExecutionRecord(const std::string& vm, const std::string& placementHost,
                           const std::string& kindName);
   bool SetExecutionHost(const std::string& vm, const std::string& host);
   bool GetInProgressExecution(const std::string& vm, std::string& host, int32_t& kind) const;
   bool IsExecutionInProgress(const std::string& vm) const;
   void GetPendingExecutions(HostAndKindMap& out) const;
   void GetVmsWithoutPendingExecution(HostAndKindMap& out) const;
   int32_t GetAttemptCount(const std::string& vm) const;
   int32_t GetSecondsSinceFirstAttemptFinished(const std::string& vm) const;
   void GetHostsOfFinishedAttempts(const std::string& vm, int32_t kind,
                                   std::set<std::string>& out) const;

   // Ends the VM's attempt in progress; false when it has none, or when `reportingHost` is set
   // and is not the host the attempt was sent to.
   bool ResetVm(const std::string& vm, const std::string& reportingHost, int32_t status,
                const std::string& fault, bool finished, bool backoff, int32_t delaySeconds,
                int32_t maxDelaySeconds);
   int32_t ResetVmsOlderThan(int64_t seconds);
   // VMs whose attempt was sent to, or placed on, one of the hosts.
   int32_t ResetVmsOnHosts(const std::set<std::string>& hosts);
   // Every VM being placed, however recently.
   int32_t ResetPlacementsInProgress();
   int32_t ResetAwaitingChangeVms(int32_t status);

   void Dump(Pelion::Writer& writer) const;

   size_t GetVmCount() const { return vms.size(); }
   size_t GetRequestCount() const { return requests.size(); }

private:
   int32_t ResetVms(uint64_t cutoff, const std::set<std::string>& hosts);

   HaEventPoster poster;
   std::unordered_map<std::string, Pelion::Ref<VmRecord>> vms;
   std::unordered_map<int32_t, Pelion::Ref<RequestRecord>> requests;
   std::atomic<int32_t> nextRequestId{0};
};

} // namespace Csi::Placement
