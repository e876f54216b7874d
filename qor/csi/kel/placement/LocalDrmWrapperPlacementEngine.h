// The engine that really places VMs: it queues requests, and for each batch models the
// cluster, runs the resource scheduler in up to four passes and reports one update per request.
#pragma once

#include "gen/csi/SimpleHostRecommendation.h"
#include "qor/common/QorMutex.h"
#include "qor/csi/kel/agentBase/UnderWay.h"
#include "qor/csi/kel/placement/EngineReservationSteps.h"
#include "qor/csi/kel/placement/PlacementClusterConfig.h"
#include "qor/csi/kel/placement/PlacementDataSource.h"
#include "qor/csi/kel/placement/PlacementEngine.h"
#include "qor/csi/kel/placement/PlacementFaults.h"
#include "qor/lodar/algo/drmDomainConfig.h"
#include "qor/lodar/algo/drmDomainStats.h"
#include "qor/lodar/algo/drmMapVm.h"
#include "qor/lodar/algo/drmModule.h"
#include "qor/lodar/algo/drmSpi.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace Csi::Placement {

// What the engine reads beside the data source: the cluster manager's view of hosts and the
// placement manager's configuration.
struct LocalEngineEnvironment {
   // This host's id in the cluster.
   std::function<std::string()> clusterHostId;
   // The cluster manager knows a host of that name.
   std::function<bool(const std::string&)> isClusterHost;
   // The groups and rules of the placement manager's cluster configuration; none when unset.
   std::function<bool(PlacementClusterConfig&)> clusterConfig;
   // The HA advanced settings of that configuration, which choose the rules that count.
   std::function<QorRuvo::ClusterAdvancedSettings()> advancedSettings;
   // The reservation manager's steps; null when there is none.
   std::function<EngineReservationSteps*()> reservations;
   // The cluster has distributed-storage (Kessa) datastores, and a VM's files lie on one.
   std::function<bool()> isKessaEnabled;
   std::function<bool(const std::string&)> isOnKessaDatastore;
   // The local host agent's file-accessibility answer for each query id: accessible, or the
   // dotted name of the error it gave ("" for none). Throws Pelion::Exception when it cannot ask.
   struct FileAccess {
      std::string vmId;
      bool accessible = false;
      std::string error;
   };
   std::function<std::vector<FileAccess>(const std::vector<std::string>&)> checkVmFileAccessibility;
   // Resource events for VMs found inaccessible (the placement manager's).
   std::function<void(const std::map<std::string, Pelion::Ref<Ostra::MethodFault>>&)>
       sendNotEnoughResourceEvent;
};

class LocalDrmWrapperPlacementEngine : public PlacementEngineImpl {
public:
   using HostIndex = std::unordered_map<std::string, Pelion::Ref<Lodar::DrmHost>>;
   using VmTypes = std::unordered_map<std::string, std::string>;
   using AgentVmFlags = std::unordered_map<std::string, bool>;
   using VmList = std::vector<PlacementVm>;
   using DrmVmList = std::vector<Pelion::Ref<Lodar::DrmVm>>;
   using HostSets = std::unordered_map<std::string, std::set<std::string>>;

   LocalDrmWrapperPlacementEngine(Pelion::Ref<Csi::PlacementEngineSpec> spec,
                                  Pelion::Ref<PlacementDataSource> dataSource,
                                  LocalEngineEnvironment environment);

   // Always true: the request waits in the queue for the engine's one work item.
   bool SendPlacementRequest(Pelion::Ref<Csi::PlacementRequest> request) override;
   bool IsUsable() override { return true; }

   // The work item's body; returns when the queue is empty.
   // Runs while `running` holds the engine's loop mark, and ends it once the queue is empty.
   void ProcessRequestsLoop(Csi::UnderWay::Hold running);

   // Steps of one batch, public for their tests.
   using Batch = std::list<Pelion::Ref<Csi::PlacementRequest>>;
   // `answered`: how many of the batch's requests got their update, also when it throws.
   void ProcessBatch(const Batch& batch, size_t& answered);
   Pelion::Ref<Lodar::DrmSpi> CreateAlgorithmContext();
   Pelion::Ref<Lodar::DrmOptions> GetLodarOptions();
   bool GenerateRecommendation(const Batch& batch, Lodar::DrmRecommendationList& recommendations,
                               NotPlacedList& notPlaced, VmTypes& vmTypes);
   bool ConstructClusterSnapshot(Lodar::DrmSpi& spi, uint64_t& nextDrmId, HostIndex& hostIndex);
   Pelion::Ref<Lodar::DrmHost> ConstructOneDrmHost(const PlacementHost* host, uint64_t id);
   void FilterPlacementRequests(Lodar::DrmSpi& spi, const Batch& batch, bool valid,
                                const std::set<std::string>& cancelledKeys,
                                NotPlacedList& notPlaced, VmList& toPowerOn, VmTypes& vmTypes,
                                AgentVmFlags& agentVmFlags);
   bool CheckOnePlacementRequest(Lodar::DrmSpi& spi, const std::string& key,
                                 const std::string& type, Pelion::Ref<Ostra::MethodFault>& fault,
                                 PlacementVm& vm, bool& isAgentVm);
   void ProcessRestartPriority(const VmTypes& vmTypes, const std::set<std::string>& cancelledKeys,
                               VmList& toPowerOn, NotPlacedList& notPlaced);
   void AddToBePlacedVmsToSnapshot(Lodar::DrmSpi& spi, const VmList& toPowerOn,
                                   const VmTypes& vmTypes, const HostIndex& hostIndex,
                                   const AgentVmFlags& agentVmFlags, uint64_t& nextDrmId,
                                   NotPlacedList& notPlaced, DrmVmList& vmsAdded);
   void PopulateRules(Lodar::DrmDomainConfig& domain, const HostIndex& hostIndex,
                      const DrmVmList& vmsAdded);
   bool InvokeLodarMultiplePasses(Lodar::DrmSpi& spi, const DrmVmList& vmsAdded,
                                  const HostIndex& hostIndex, const VmTypes& vmTypes,
                                  NotPlacedList& notPlaced,
                                  Lodar::DrmRecommendationList& recommendations);
   Pelion::Ref<Csi::SimpleHostRecommendation>
   BuildSimpleHostRecommendation(Lodar::DrmSpi& spi,
                                 const Lodar::DrmRecommendationList& recommendations,
                                 const VmTypes& vmTypes);
   std::string GetVmKeyForResult(Lodar::DrmSpi& spi, const Lodar::DrmVm& vm);

   // A VM kind of ConstructOneDrmVm.
   enum DrmVmKind : int32_t { kToPlace = 0, kPoweredOnOnHost = 1, kPending = 2, kReserved = 3 };
   Pelion::Ref<Lodar::DrmVm> ConstructOneDrmVm(int32_t kind, const PlacementVm& vm,
                                               const PlacementHost* host, uint64_t drmId,
                                               const HostIndex& hostIndex,
                                               const std::set<std::string>& compatHosts,
                                               uint64_t parentId, bool flag);
   void HandleLodarFault(const Lodar::DrmFaultMap& faults, const DrmVmList& vms, Lodar::DrmSpi& spi,
                         const VmTypes& vmTypes, NotPlacedList& unplaced);

   // Restart-priority tiers held back until higher ones are up; kept across batches.
   struct TierEntry {
      int32_t priority = 0;
      bool ready = false;
      int32_t postReadyDelay = 0;
      int32_t timeout = 0;
      uint64_t firstConsidered = 0;
      uint64_t readyTime = 0;
      uint64_t created = 0;
      // Counted in tierPendingCounts by the gate's last refresh.
      bool counted = false;
   };
   const std::map<std::string, TierEntry>& GetTierEntries() const { return tierEntries; }
   // Any thread: the entries are dropped before the next batch's tiers are gated.
   void ClearTierEntries() { tierEntriesStale = true; }
   // Runs of the algorithm in the last batch (one per pass).
   int32_t GetLastBatchRuns() const { return lastBatchRuns; }

private:
   using TierMap = std::map<int32_t, VmList>;
   using PendingItems = std::map<std::string, std::pair<std::string, int32_t>>;
   // The snapshot's VMs by key; only looked up.
   using VmIndex = std::unordered_map<std::string, Pelion::Ref<Lodar::DrmVm>>;
   // What the snapshot was built from: the inventory's copies and the index of its VMs (made
   // only for a batch with pending or reserved VMs).
   struct SnapshotSources {
      PlacementDataSource::HostMap hosts;
      PlacementDataSource::VmsByHost vmsByHost;
      std::map<std::string, std::string> agentVms;
      VmIndex vmIndex;
   };

   void RetrieveDrmVmOnHost(const VmList& vms, const PlacementHost& host, uint64_t parentId,
                            const HostIndex& hostIndex,
                            const std::map<std::string, std::string>& agentVms,
                            Lodar::DrmDomainConfig::VmSet& vmSet, uint64_t& nextDrmId);
   void RetrieveDrmVmsWithPendingPlacementOrReservation(
       bool isPending, const PendingItems& items, const PlacementDataSource::HostMap& hostInfo,
       const HostIndex& hostIndex, VmIndex& vmIndex, Lodar::DrmDomainConfig::VmSet& vmSet,
       uint64_t& nextDrmId);
   void FillSnapshotStats(const Lodar::DrmDomainConfig::HostSet& hostSet,
                          const Lodar::DrmDomainConfig::VmSet& vmSet, uint64_t now,
                          Lodar::DrmDomainStats& stats, Lodar::DrmDomainConfig& domain);
   void RetrieveCompatibleHosts(const VmList& vms, const HostIndex& hostIndex, bool restart,
                                HostSets& out);
   bool PrepareSecondaryVmObject(const std::string& type, const VmTypes& vmTypes,
                                 const HostIndex& hostIndex, const PlacementVm& vm,
                                 NotPlacedList& notPlaced, HostSets& candidateHosts,
                                 PlacementVm& secondary);
   void InvokeLodarAlgorithmForPlacement(Lodar::DrmSpi& spi, const DrmVmList& vms,
                                         const VmTypes& vmTypes, NotPlacedList& unplaced,
                                         Lodar::DrmRecommendationList& recommendations);
   // Answers the requests of the batch after the first `answered` as failed.
   void FailUnanswered(const Batch& batch, size_t answered);
   void RunTierGate(TierMap& tiers, NotPlacedList& notPlaced);
   // VM key -> accessible, for the batch's VMs on Kessa datastores; empty without Kessa.
   void FilterInaccessibleVms(const Batch& batch,
                              std::unordered_map<std::string, bool>& accessible);
   void AddTierEntry(int32_t priority, const std::string& key, uint64_t now);
   static bool TierEntryTimedOut(const TierEntry& entry, uint64_t now);
   void RefreshTierEntries(uint64_t now);
   void MarkConsidered(const std::string& key, uint64_t now);
   bool DependenciesSatisfied(const std::string& key, uint64_t now);

   const Pelion::Ref<QorMutex> requestLock;
   const Pelion::Ref<PlacementDataSource> dataSource;
   const LocalEngineEnvironment environment;
   std::list<Pelion::Ref<Csi::PlacementRequest>> requestQueue;
   std::map<std::string, TierEntry> tierEntries;
   std::array<int32_t, 7> tierPendingCounts{};
   std::atomic<bool> tierEntriesStale{false};
   // The engine's one loop: set under `requestLock` before the loop is posted, ended by the
   // loop once it finds the queue empty, or with the posted item when it is refused or dropped
   // unrun. No deadline: the loop's batches each end in an answer on its own thread.
   Csi::UnderWay processing{"placement engine loop"};
   Pelion::Ref<Lodar::DrmSpi> spi;
   // Released with spi, after the batch's answer: freeing thousands of copies is no part of
   // the way to it.
   SnapshotSources snapshotSources;
   std::atomic<int32_t> lastBatchRuns{0};
};

} // namespace Csi::Placement
