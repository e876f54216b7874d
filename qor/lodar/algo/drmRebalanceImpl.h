// The working object of one placement run: the snapshot plus the cluster-wide figures the
// placement, power-on and repair steps need.
#pragma once

#include "pelion/core/RWLock.h"
#include "qor/lodar/algo/drmClusterLimits.h"
#include "qor/lodar/algo/drmHeadroom.h"
#include "qor/lodar/algo/drmSnapshot.h"

#include <cstdint>
#include <map>
#include <utility>

namespace Lodar {

struct DrmMove;

// Runs on the caller's thread and starts none; `_lock` is shared by copies and never taken.
class DrmRebalanceAlgorithm : public DrmSnapshot {
public:
   DrmRebalanceAlgorithm(DrmModule* module, DrmDomainConfig* domain, DrmDomainStats* stats);
   ~DrmRebalanceAlgorithm() override;

   // A copy that shares nothing it changes with this object (only the group views, the lock,
   // the module, the domain and the statistics, which placement leaves alone).
   virtual Pelion::Ref<DrmRebalanceAlgorithm> Clone() const;
   // Takes over other's state; copying into itself keeps the maps.
   virtual void CopyFrom(const DrmRebalanceAlgorithm& other);

   // Ranges, host sums, goodness, peak loads and demand sums, in this order.
   void InitializeStatistics();
   void RecomputeGoodness();
   // After a host entered or left the powered-on state.
   virtual void RecomputeAfterHostChange();

   // CPU and memory weights of a move from the two hosts' peak loads (index 0 CPU, 1 memory).
   virtual void GetResourceWeights(const float* maxLoads, float* weights) const;
   // Raises the move's stars when it pays for itself; logs and refuses it otherwise.
   virtual bool CheckCostBenefit(DrmMove& move) const;
   // Starts the total of a move's evaluation; nothing for this algorithm.
   virtual float GetExtraValue(const float* destinationPeaks) const {
      (void)destinationPeaks;
      return 0.0f;
   }
   virtual float GetConsumerMigrationTime(const DrmMove& move) const;
   // Changes the snapshot for the move; `rec`, when given, joins the recommendations or
   // replaces the pending ones of the consumer.
   virtual void ApplyMove(const DrmMove& move, const Pelion::Ref<DrmRecommendation>& rec);
   // The move with the recommendation it makes, when it makes one.
   virtual void ApplyCandidateMove(const DrmMove& move);
   // Appends a migration to hostId for each VM of the set that may and must go there.
   virtual void MakeMigrationActions(const DrmVmViewSet& vmSet, uint64_t hostId,
                                     DrmActionList& actions) const;

   DrmClusterTotals _clusterTotals;
   int32_t _poweredOnCapacity[kDrmNumResources] = {};
   int32_t _cappedDemandSum0[kDrmNumResources] = {};
   int32_t _cappedDemandSum3[kDrmNumResources] = {};
   int32_t _cappedDemandSum2[kDrmNumResources] = {};
   float _stablePeriodPercentile[kDrmNumResources] = {};
   float _avgMigrationTime = 0.0f;
   int32_t _cpuShareMhz = 0;
   int32_t _poweredOnVmCount = 0;
   int32_t _avgIdleMemory = 0;
   float _minGoodness = 0.0f;
   bool _severeImbalance = false;
   int32_t _maxMovesPerHost = 0;
   bool _allowNestedRecursion = false;
   bool _inSearch = false;
   // host id -> (outgoing, incoming) migrations.
   std::map<uint64_t, std::pair<int32_t, int32_t>> _hostMoveCounts;
   int32_t _appliedMoveCount = 0;
   bool _topLevelMarker = false;
   bool _lastLevelMarker = false;
   bool _noHostStats = false;
   bool _recursionAllowed = true;
   Pelion::Ref<Pelion::System::RWLock> _lock;
   bool _checkPairwise = false;
   DrmHeadroomTable _headroom;

private:
   // Constructed state without a domain, for Clone.
   DrmRebalanceAlgorithm() = default;
   void HostPass();
   void VmPass();
};

// The algorithm of one MapVm run, with its statistics initialised when asked.
void CreateRebalanceAlgorithm(DrmModule* module, DrmDomainConfig* domain, DrmDomainStats* stats,
                              bool initialise, Pelion::Ref<DrmRebalanceAlgorithm>& out);

} // namespace Lodar
