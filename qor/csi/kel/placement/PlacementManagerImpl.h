// The master's bookkeeper of VMs to start elsewhere: records, periodic evaluations, requests to
// engines, recommendations to the execution manager, and the retry decisions for failures.
#pragma once

#include "gen/csi/PlacementEngineStatus.h"
#include "gen/csi/PlacementRecommendation.h"
#include "pelion/core/ObjectImpl.h"
#include "qor/csi/kel/placement/EngineReservationSteps.h"
#include "qor/csi/kel/placement/ExecutionManager.h"
#include "qor/csi/kel/placement/LocalDrmWrapperPlacementEngine.h"
#include "qor/csi/kel/placement/PlacementClusterConfig.h"
#include "qor/csi/kel/placement/PlacementDataSource.h"
#include "qor/csi/kel/placement/PlacementEngine.h"
#include "qor/csi/kel/placement/PlacementFaults.h"
#include "qor/csi/kel/placement/PlacementInventory.h"
#include "qor/csi/kel/placement/PlacementState.h"
#include "qor/csi/kel/policies/ReservationResults.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Csi::Placement {

using LocalEngineFileAccess = LocalEngineEnvironment::FileAccess;

// A not-placed VM's event fault and the host it concerns ("" when none).
struct FaultWithHostInfo {
   Pelion::Ref<Ostra::MethodFault> fault;
   std::string host;
};

// What the manager reads of a host-state change.
struct PlacementHostChange {
   std::string hostId;
   // A csi.SlaveInfo.SlaveState value (0 Live, 2 Dead); -1 when the change carries none.
   int32_t state = 0;
   bool capacityIncreased = false;
   bool hasPloxaNetworkInfo = false;
   bool kessaAccessibilityChanged = false;
   // The host left the host list.
   bool removed = false;
};

// Events and the service object, as the manager raises them.
struct PlacementManagerEnvironment {
   // An HA event about a VM: (VM key, event type id, severity).
   HaEventPoster postHaEvent;
   // A cluster event: (event type id, severity, named 32-bit arguments in order).
   std::function<void(const std::string&, const std::string&,
                      const std::vector<std::pair<std::string, int32_t>>&)>
       postClusterEvent;
   // A management-API VM event: (event class, VM key, reason, host or "").
   std::function<void(const std::string&, const std::string&, const std::string&,
                      const std::string&)>
       postVmEvent;
   // 1 when a failover starts, 2 when it completes.
   std::function<void(int32_t)> notifyFailoverState;
   // This host's id in the cluster.
   std::function<std::string()> clusterHostId;
   // The cluster manager knows a host of that name.
   std::function<bool(const std::string&)> isClusterHost;
   // Kessa storage and the local host agent's file-accessibility query, for the local engine.
   std::function<bool()> isKessaEnabled;
   std::function<bool(const std::string&)> isOnKessaDatastore;
   std::function<std::vector<LocalEngineFileAccess>(const std::vector<std::string>&)>
       checkVmFileAccessibility;
};

class PlacementManagerImpl : public Pelion::ObjectImpl {
public:
   // ClusterState values.
   static constexpr int32_t kStartup = 1;
   static constexpr int32_t kMaster = 3;
   // SlaveState values.
   static constexpr int32_t kHostLive = 0;
   static constexpr int32_t kHostDead = 2;

   PlacementManagerImpl(PlacementInventory& inventory,
                        Pelion::Ref<Csi::Execution::ExecutionManager> executionManager,
                        PlacementManagerEnvironment environment);

   // Reads the settings' keys and registers the local engine (id 0, default and preferred).
   void Init();
   // Lets the engines go, and with them the callbacks through which they hold this manager:
   // for a manager that is replaced (the process's own lives as long as the process).
   void ReleaseEngines();
   // The execution manager is made after the placement manager by the start sequence.
   void SetExecutionManager(Pelion::Ref<Csi::Execution::ExecutionManager> manager);
   // Takes over reservation-type placements; may stay unset.
   void SetReservationHandler(ReservationHandler* handler) { reservations = handler; }
   // The reservation steps of the local engine's batches; may stay unset.
   void SetEngineReservationSteps(EngineReservationSteps* steps) { engineSteps = steps; }

   // The agent API's placement service: a remote engine is registered, and never used.
   int32_t RegisterRemotePlacementEngine(Pelion::Ref<Csi::PlacementEngineSpec> spec);
   void UpdatePlacementEngineStatus(int32_t, Csi::PlacementEngineStatus*) {}
   void GetPlacementRequest(int32_t, Pelion::Ref<Csi::PlacementRequest>& out) { out = nullptr; }
   bool UpdatePlacementRequestStatus(int32_t, Csi::PlacementUpdate*) { return false; }

   // VM key -> placement type.
   using VmTypeMap = std::map<std::string, int32_t>;
   void AddVmToPlace(const VmTypeMap& vms);
   void CancelVmPlacement(const VmTypeMap& vms);
   void GetVmRestartPriority(int32_t type, const std::string& vm, bool& enabled, int32_t& priority);
   // `failedVms`: VM key -> the dotted name of the fault that ended its attempt.
   void HandleFailedPlacement(int32_t type, const std::string& hostId,
                              const std::map<std::string, std::string>& failedVms,
                              const std::string& opId);
   bool IsReady() const { return true; }
   // False when the VM has no placement or no attempt.
   bool SetExecutionHost(const std::string& vm, const std::string& host);
   void SendNotEnoughResourceEventToBRL(const std::map<std::string, FaultWithHostInfo>& vms);
   void ProcessHostStateChange(const std::vector<PlacementHostChange>& changes);
   QorRuvo::ClusterAdvancedSettings GetClusterAdvancedSettings();
   // The groups and rules of the last configuration; false before the first one.
   bool GetClusterConfig(PlacementClusterConfig& out);

   // The listeners' handlers.
   void HandleClusterState(int32_t state);
   void HandleClusterConfig(const PlacementClusterConfig& config,
                            const QorRuvo::ClusterAdvancedSettings& advanced);
   void HandleCompatListChange();
   void Dump(Pelion::Writer& writer);

   // The periodic chain's body, also run at once (periodic false) by AddVmToPlace.
   void ReevaluateAllVms(bool periodic);
   bool PlacementUpdateCb(int32_t engineId, Csi::PlacementUpdate* update);

   int32_t RegisterPlacementEngine(Pelion::Ref<PlacementEngine> engine, bool isDefault,
                                   bool isPreferred);
   Pelion::Ref<PlacementState> GetState() const { return state; }
   Pelion::Ref<PlacementDataSource> GetDataSource() const { return dataSource; }
   Pelion::Ref<PlacementEngine> GetEngine(int32_t id) { return FindEngine(id); }

private:
   void SchedulePeriodicReevaluation();
   void IssuePlacementStartCompleteEventLocked();
   bool ProcessRecommendation(Csi::PlacementRecommendation* recommendation,
                              ReservationResults& results);
   // Takes back the attempts that ProcessRecommendation started for `recommendation`, which
   // never ran: the VMs are to be placed again, no attempt counted.
   void ResetRecommendedAttempts(const Csi::PlacementRecommendation& recommendation);
   void HandleNotPlacedVms(const Ostra::DataArray<Csi::NotPlacedVmInfo>* notPlaced,
                           ReservationResults& results);
   bool GetActionForNotPlacedVm(const std::string& vm, const Ostra::MethodFault* fault,
                                int32_t& status);
   void ResetUnattemptedVmsOfRequest(int32_t requestId);
   Pelion::Ref<PlacementEngine> FindEngine(int32_t id);

   PlacementInventory& inventory;
   // Set once, before the agent becomes master.
   Pelion::Ref<Csi::Execution::ExecutionManager> executionManager;
   const PlacementManagerEnvironment environment;
   const Pelion::Ref<PlacementState> state;
   Pelion::Ref<PlacementDataSource> dataSource;
   ReservationHandler* reservations = nullptr;
   std::atomic<EngineReservationSteps*> engineSteps{nullptr};

   // Guards the engine table and the two ids; never held with the other locks.
   const Pelion::Ref<QorMutex> engineLock;
   std::unordered_map<int32_t, Pelion::Ref<PlacementEngine>> engines;
   int32_t defaultEngineId = -1;
   int32_t preferredEngineId = -1;
   // Set by Init; also in the engine table.
   Pelion::Ref<LocalDrmWrapperPlacementEngine> localEngine;

   // Under the engine-config lock.
   bool hasClusterConfig = false;
   PlacementClusterConfig clusterConfig;

   // Under the request lock.
   bool failoverInProgress = false;
   int32_t lastReportedFailoverCount = 0;
   bool failedExecutionSinceLastEvaluation = false;
   // Hosts heard to leave the live set and not heard back: no attempt is started there.
   std::set<std::string> hostsOffLive;

   std::atomic<int32_t> clusterState{kStartup};
   std::unordered_set<std::string> knownPlacementFaults;
};

} // namespace Csi::Placement
