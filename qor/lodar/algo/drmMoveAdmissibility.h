// Whether a proposed move may be made: it must neither undermine the algorithm's own
// recommendations nor touch VMs and hosts that a pending recommendation is working on.
#pragma once

#include "pelion/core/Ref.h"
#include "qor/lodar/algo/drmFaultMap.h"
#include "qor/lodar/algo/drmRecommendation.h"

#include <cstdint>
#include <set>
#include <vector>

namespace Lodar {

class DrmRebalanceAlgorithm;
class DrmRebalHost;
class DrmRebalVm;
class DrmResourceConsumerInfo;
struct DrmMove;

using DrmRecommendationSet = std::set<Pelion::Ref<DrmRecommendation>, DrmRecommendationIdLess>;
using DrmRecommendationNodes = std::vector<DrmRecommendationList::iterator>;

// A new placeholder recommendation at the end of the algorithm's list.
Pelion::Ref<DrmRecommendation> NewRecommendation(DrmRebalanceAlgorithm& algorithm);
// Unlinks the recommendation from those it waits for and those waiting for it, then drops it.
void RemoveRecommendation(DrmRecommendationList& list, DrmRecommendationList::iterator node);
// The first equal recommendation of the algorithm's list.
void RemoveEqualRecommendation(DrmRebalanceAlgorithm& algorithm,
                               const DrmRecommendation& recommendation);

// The recommendations of [first, last) that involve hostId as a source host, or, with
// alsoKind5, as a host being powered.
void CollectRecommendationsInvolving(DrmRecommendationList::const_iterator first,
                                     DrmRecommendationList::const_iterator last, uint64_t hostId,
                                     bool alsoKind5, DrmRecommendationSet& out);
// Those that free or power the hosts the recommendation's actions go to.
void CollectRecommendationsOnTargets(DrmRecommendationList::const_iterator first,
                                     DrmRecommendationList::const_iterator last,
                                     const DrmRecommendation& recommendation,
                                     DrmRecommendationSet& out);
// Nodes of the recommendations that move one of the consumer's VMs. 0: they hold only moves
// of the consumer's VMs and cover them all; 1: they miss some; 2: they hold other actions
// too; 3: both.
int32_t ClassifyRecommendations(DrmRecommendationList& list,
                                const DrmResourceConsumerInfo& consumer,
                                DrmRecommendationNodes& nodes);

bool MoveInterferesWithRecommendations(DrmRebalanceAlgorithm& algorithm, const DrmMove& move);
// Logged as a conflict when true.
bool ConflictsWithPendingRecommendations(const DrmRebalanceAlgorithm& algorithm,
                                         const DrmMove& move);
bool HostInPendingPowerOn(const DrmRebalanceAlgorithm& algorithm, uint64_t hostId);
bool HostBlockedByPending(const DrmRebalanceAlgorithm& algorithm, uint64_t hostId);
bool IsMoveAdmissible(DrmRebalanceAlgorithm& algorithm, DrmResourceConsumerInfo* consumer,
                      int32_t reason, DrmRebalHost* host);

// The host has room, its filter passes and the move is admissible.
bool CanPlaceConsumerOnHost(DrmRebalanceAlgorithm& algorithm, DrmResourceConsumerInfo* consumer,
                            int32_t reason, DrmRebalHost* host);
// Fills `move` with the affinity move to the host when the host takes the consumer and the
// move is admissible; otherwise the host's refusal is filed under jointAffin.
void TryAffinityMove(DrmRebalanceAlgorithm& algorithm, DrmResourceConsumerInfo* consumer,
                     uint64_t hostId, DrmMove& move, DrmFaultMap& faults);
// The VM runs on the host beside a VM it must be kept apart from.
bool IsAntiAffinityViolatedOnHost(const DrmRebalanceAlgorithm& algorithm, const DrmRebalVm& vm,
                                  uint64_t hostId);

// A pending power-on not yet begun, or a VM that is powering on or running without a pending
// move, keeps the host in use.
bool HostIsInUse(const DrmRebalanceAlgorithm& algorithm, const DrmRebalHost& host);
// Every action of `target` of `actionType` waits for target's copies of source's actions;
// with copyFirst, clones of source's actions are first put in front of target's.
void LinkRecommendationActions(int32_t actionType, DrmRecommendation& target,
                               const DrmRecommendation& source, bool copyFirst);
// With several recommendations, one holding each distinct action once.
void MergeRecommendations(DrmRebalanceAlgorithm& algorithm, int32_t type, int32_t reason);

// The host of the recommendation's first placement of the VM; all ones when there is none.
uint64_t DestinationInRecommendation(const DrmRecommendation& recommendation, uint64_t vmId);
// Spare consumers first, then fully automated ones, then ascending id.
bool CompareAffinityOrder(const DrmResourceConsumerInfo& a, const DrmResourceConsumerInfo& b);

} // namespace Lodar
