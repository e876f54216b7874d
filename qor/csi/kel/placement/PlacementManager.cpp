// The placement manager: engines, the cluster state, records to place and their evaluation.
#include "qor/csi/kel/placement/PlacementManagerImpl.h"

#include "gen/csi/PlacementEngineCapability.h"
#include "pelion/core/ScopeExitGuard.h"
#include "qor/common/QorConfig.h"
#include "qor/common/QorLocker.h"
#include "qor/common/WorkItem.h"
#include "qor/csi/kel/placement/LocalDrmWrapperPlacementEngine.h"
#include "qor/csi/kel/placement/PlacementDataSourceImpl.h"
#include "qor/csi/kel/placement/PlacementLogger.h"
#include "qor/csi/kel/placement/PlacementTypes.h"

#include <cstdlib>
#include <exception>

namespace Csi::Placement {
namespace {

constexpr uint64_t kManagerUsPerSecond = 1000000;

const char* const kKnownPlacementFaults[] = {
    "NotEnoughLogicalCpus",
    "RuleViolation",
    "NoActiveHostInCluster",
    "InsufficientAgentVmsDeployed",
    "NoCompatibleHost",
    "CannotAccessNetwork",
    "CannotAccessVmComponent",
    "CannotAccessVmConfig",
    "VmFaultToleranceTooManyVMsOnHost",
    "NumVirtualCpusExceedsLimit",
    "InsufficientHostCpuCapacityFault",
    "InsufficientHostMemoryCapacityFault",
    "InsufficientResourcesFault",
    "InsufficientCpuResourcesFault",
    "InsufficientPerCpuCapacity",
    "InsufficientMemoryResourcesFault",
    "InsufficientGlintResourcesFault",
    "InvalidState",
    "InvalidPowerState",
    "VmFaultToleranceTooManyFtVcpusOnHost",
    "InsufficientNetworkCapacity",
};

} // namespace

PlacementManagerImpl::PlacementManagerImpl(
    PlacementInventory& inventory, Pelion::Ref<Csi::Execution::ExecutionManager> executionManager,
    PlacementManagerEnvironment environment)
    : inventory(inventory), executionManager(std::move(executionManager)),
      environment(std::move(environment)), state(new PlacementState(this->environment.postHaEvent)),
      engineLock(new QorMutex("KelPlacementEngine", 5, false)) {
   dataSource = new PlacementDataSourceImpl(inventory, state, this->environment.clusterHostId);
   engines.reserve(10);
   knownPlacementFaults.reserve(10);
   for (const char* name : kKnownPlacementFaults) {
      knownPlacementFaults.insert(name);
   }
}

void PlacementManagerImpl::SetExecutionManager(
    Pelion::Ref<Csi::Execution::ExecutionManager> manager) {
   executionManager = std::move(manager);
}

void PlacementManagerImpl::Init() {
   state->settings->ReadConfig();
   Pelion::Ref<Csi::PlacementEngineSpec> spec(new Csi::PlacementEngineSpec());
   spec->SetName("PE_LOCAL_LODAR_WRAPPER");
   spec->SetRemote(false);
   Pelion::Ref<Csi::PlacementEngineCapability> capability(new Csi::PlacementEngineCapability());
   capability->SetAbleToExecuteRecommendation(false);
   capability->SetAbleToConstructSnapshot(true);
   spec->SetCapability(capability.Get());
   LocalEngineEnvironment engineEnvironment;
   engineEnvironment.clusterHostId = environment.clusterHostId;
   engineEnvironment.isClusterHost = environment.isClusterHost;
   Pelion::Ref<PlacementManagerImpl> self(this);
   engineEnvironment.clusterConfig = [self](PlacementClusterConfig& out) {
      return self->GetClusterConfig(out);
   };
   engineEnvironment.advancedSettings = [self] { return self->GetClusterAdvancedSettings(); };
   engineEnvironment.reservations = [self] { return self->engineSteps.load(); };
   engineEnvironment.isKessaEnabled = environment.isKessaEnabled;
   engineEnvironment.isOnKessaDatastore = environment.isOnKessaDatastore;
   engineEnvironment.checkVmFileAccessibility = environment.checkVmFileAccessibility;
   engineEnvironment.sendNotEnoughResourceEvent =
       [self](const std::map<std::string, Pelion::Ref<Ostra::MethodFault>>& faults) {
          std::map<std::string, FaultWithHostInfo> events;
          for (const auto& [vm, fault] : faults) {
             events[vm] = FaultWithHostInfo{fault, ""};
          }
          self->SendNotEnoughResourceEventToBRL(events);
       };
   Pelion::Ref<LocalDrmWrapperPlacementEngine> engine(
       new LocalDrmWrapperPlacementEngine(spec, dataSource, engineEnvironment));
   RegisterPlacementEngine(engine, true, true);
   QorLocker hold(*engineLock);
   localEngine = engine;
}

void PlacementManagerImpl::ReleaseEngines() {
   decltype(engines) released;
   {
      QorLocker hold(*engineLock);
      released.swap(engines);
      localEngine = nullptr;
   }
   for (auto& [id, engine] : released) {
      engine->SetUpdateCallback(nullptr);
   }
}

int32_t PlacementManagerImpl::RegisterPlacementEngine(Pelion::Ref<PlacementEngine> engine,
                                                      bool isDefault, bool isPreferred) {
   QorLocker hold(*engineLock);
   const int32_t id = static_cast<int32_t>(engines.size());
   engines[id] = engine;
   if (isDefault) {
      defaultEngineId = id;
   }
   if (isPreferred) {
      preferredEngineId = id;
   }
   engine->SetId(id);
   Pelion::Ref<PlacementManagerImpl> self(this);
   engine->SetUpdateCallback([self](int32_t engineId, Csi::PlacementUpdate* update) {
      return self->PlacementUpdateCb(engineId, update);
   });
   LogAt(kLogInfo, "[%1] Registered PE default = %2, preferred = %3, id = %4",
         "PlacementManagerImpl::RegisterPlacementEngine", isDefault, isPreferred, id);
   return id;
}

int32_t
PlacementManagerImpl::RegisterRemotePlacementEngine(Pelion::Ref<Csi::PlacementEngineSpec> spec) {
   return RegisterPlacementEngine(new RemotePlacementEngineStub(std::move(spec)), false, true);
}

Pelion::Ref<PlacementEngine> PlacementManagerImpl::FindEngine(int32_t id) {
   QorLocker hold(*engineLock);
   auto found = engines.find(id);
   return found == engines.end() ? Pelion::Ref<PlacementEngine>() : found->second;
}

void PlacementManagerImpl::HandleClusterState(int32_t newState) {
   const int32_t oldState = clusterState.exchange(newState);
   if (newState == kMaster) {
      // Entries of an earlier mastership would hold tiers back for VMs no longer restarted.
      Pelion::Ref<LocalDrmWrapperPlacementEngine> engine;
      {
         QorLocker hold(*engineLock);
         engine = localEngine;
      }
      if (engine) {
         engine->ClearTierEntries();
      }
      {
         // The host states are heard again from the new role's start.
         QorLocker hold(*state->requestLock);
         hostsOffLive.clear();
      }
      SchedulePeriodicReevaluation();
   } else if (newState == kStartup) {
      QorLocker hold(*state->requestLock);
      state->repository->Clear();
      hostsOffLive.clear();
   } else if (oldState == kMaster) {
      // A command this host sent as master is answered to the new master, if at all.
      QorLocker hold(*state->requestLock);
      const int32_t reset = state->repository->ResetPlacementsInProgress();
      if (reset > 0) {
         LogAt(kLogInfo, "[%1] Reset %2 Vms being placed: no longer master",
               "PlacementManagerImpl::HandleClusterState", reset);
      }
   }
}

void PlacementManagerImpl::SchedulePeriodicReevaluation() {
   int32_t interval = 0;
   {
      QorLocker hold(*state->configLock);
      interval = state->settings->reevaluationIntervalSeconds;
   }
   Pelion::Ref<PlacementManagerImpl> self(this);
   Csi::ScheduleWorkItem([self] { self->ReevaluateAllVms(true); },
                         static_cast<uint64_t>(interval) * kManagerUsPerSecond);
}

void PlacementManagerImpl::AddVmToPlace(const VmTypeMap& vms) {
   constexpr const char* kTag = "PlacementManagerImpl::AddVmToPlace";
   if (clusterState != kMaster) {
      LogAt(kLogWarning, "[%1] Not a KEL master", kTag);
      return;
   }
   int32_t created = 0;
   {
      QorLocker hold(*state->requestLock);
      for (const auto& [vm, type] : vms) {
         created += state->repository->AddVm(type, vm) ? 1 : 0;
      }
   }
   LogAt(kLogInfo, "[%1] %2 Vms added, %3 VmRecord created", kTag, vms.size(), created);
   ReevaluateAllVms(false);
}

void PlacementManagerImpl::CancelVmPlacement(const VmTypeMap& vms) {
   if (clusterState != kMaster) {
      return;
   }
   int32_t removed = 0;
   QorLocker hold(*state->requestLock);
   for (const auto& [vm, type] : vms) {
      removed += state->repository->RemoveVmIfType(type, vm) ? 1 : 0;
   }
   if (!vms.empty()) {
      LogAt(kLogVerbose, "[%1] removed %2 of %3 vms", "PlacementManagerImpl::CancelVmPlacement",
            removed, vms.size());
   }
}

void PlacementManagerImpl::GetVmRestartPriority(int32_t type, const std::string& vm, bool& enabled,
                                                int32_t& priority) {
   if (type == kVmFailover) {
      dataSource->GetVmRestartPriority(vm, enabled, priority);
   } else if (type == kFtRestartSecondary) {
      enabled = true;
      priority = dataSource->GetFtSecondaryPriority();
   }
}

void PlacementManagerImpl::ReevaluateAllVms(bool periodic) {
   constexpr const char* kTag = "PlacementManagerImpl::ReevaluateAllVms";
   if (clusterState != kMaster) {
      LogAt(kLogWarning, "[%1] Not a KEL master", kTag);
      return;
   }
   if (!periodic) {
      LogAt(kLogVerbose, "[%1] Reevaluate all to-be-placed Vms.", kTag);
   }
   // Every exit of a periodic run schedules the next one, also when an exception leaves.
   Pelion::Ref<PlacementManagerImpl> self(this);
   Pelion::ScopeExitGuard reschedule([self] { self->SchedulePeriodicReevaluation(); });
   if (!periodic) {
      reschedule.Dismiss();
   }
   if (periodic) {
      QorLocker hold(*state->requestLock);
      int64_t timeout = 0;
      {
         QorLocker config(*state->configLock);
         timeout = state->settings->executionTimeoutSeconds;
      }
      const int32_t reset = state->repository->ResetVmsOlderThan(timeout);
      if (reset > 0) {
         LogAt(kLogVerbose, "[%1] Placement of %2 vms timedout, reset.", kTag, reset);
      }
      if (failedExecutionSinceLastEvaluation) {
         LogAt(kLogVerbose,
               "[%1] There is failed execution since last evaluation, reset Vms awaiting resources",
               kTag);
         state->repository->ResetAwaitingChangeVms(kAwaitingRrc);
         failedExecutionSinceLastEvaluation = false;
      }
   }
   Pelion::Ref<PlacementEngine> engine = FindEngine(preferredEngineId);
   if (!engine || !engine->IsUsable()) {
      engine = FindEngine(defaultEngineId);
   }
   if (!engine) {
      return;
   }
   Pelion::Ref<Csi::PlacementRequest> request;
   {
      QorLocker hold(*state->requestLock);
      QorLocker config(*state->configLock);
      IssuePlacementStartCompleteEventLocked();
      if (!state->repository->CreatePlacementRequest(*state->settings, request)) {
         if (!periodic) {
            LogAt(kLogVerbose, "[%1] No place request is outstanding.", kTag);
         }
         return;
      }
      state->repository->AddRequest(*request, engine->GetId());
   }
   // A request the engine did not take, refused or thrown, must not stay recorded: its VMs
   // would wait for an answer that never comes.
   bool accepted = false;
   try {
      accepted = engine->SendPlacementRequest(request);
   } catch (const std::exception& e) {
      LogAt(kLogWarning, "[%1] PE %2 failed to take the request: %3", kTag, engine->GetId(),
            e.what());
   }
   if (!accepted) {
      {
         QorLocker hold(*state->requestLock);
         state->repository->RemoveRequest(request->GetRequestId(), true);
      }
      LogAt(kLogInfo, "[%1] Request was NOT accepted by PE %2 .", kTag, engine->GetId());
   }
}

void PlacementManagerImpl::IssuePlacementStartCompleteEventLocked() {
   constexpr const char* kTag = "PlacementManagerImpl::IssuePlacementStartCompleteEventLocked";
   int32_t toBePlaced = 0, beingPlaced = 0, awaitingResource = 0, awaitingKessa = 0;
   state->repository->CountStatuses(toBePlaced, beingPlaced, awaitingResource, awaitingKessa);
   const int32_t total = toBePlaced + beingPlaced + awaitingResource + awaitingKessa;
   const bool pending = total > 0;
   if (pending && !failoverInProgress) {
      failoverInProgress = true;
      lastReportedFailoverCount = 0;
      LogAt(kLogVerbose, "[%1] Issue failover start event for %2 Vms", kTag, total);
      if (environment.postClusterEvent) {
         environment.postClusterEvent("com.zembla.brl.HA.ClusterFailoverActionInitiatedEvent",
                                      "info", {{"pendingVms", total}});
      }
      if (environment.notifyFailoverState) {
         environment.notifyFailoverState(1);
      }
   } else if (pending) {
      const int64_t threshold = QorConfig::GetLong(20, "kel.failoverInProgressThreshold");
      const int32_t last = lastReportedFailoverCount;
      const bool report =
          last == 0 ||
          (last > 0 && std::llabs(static_cast<int64_t>(total - last) * 100 / last) > threshold);
      if (report) {
         LogAt(kLogVerbose,
               "[%1] Failover operation in progress on %2 Vms: %3 VMs being restarted, %4 VMs "
               "waiting for a retry, %5 VMs waiting for resources, %6 inaccessible Kessa VMs",
               kTag, total, beingPlaced, toBePlaced, awaitingResource, awaitingKessa);
         if (environment.postClusterEvent) {
            environment.postClusterEvent("com.zembla.brl.HA.ClusterFailoverInProgressEvent", "info",
                                         {{"numBeingPlaced", beingPlaced},
                                          {"numToBePlaced", toBePlaced},
                                          {"numAwaitingResource", awaitingResource},
                                          {"numAwaitingKessaVmChange", awaitingKessa}});
         }
      }
      lastReportedFailoverCount = total;
   } else if (failoverInProgress) {
      failoverInProgress = false;
      lastReportedFailoverCount = 0;
      LogAt(kLogVerbose, "[%1] Issue failover complete event", kTag);
      if (environment.postClusterEvent) {
         environment.postClusterEvent("com.zembla.brl.HA.ClusterFailoverActionCompletedEvent",
                                      "info", {});
      }
      if (environment.notifyFailoverState) {
         environment.notifyFailoverState(2);
      }
   }
}

} // namespace Csi::Placement
