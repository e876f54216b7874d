// Bringing VMs that must run together onto one host, and the fixes a host gets after a
// consumer was put on it in a trial.
#pragma once

#include "pelion/core/Ref.h"
#include "qor/lodar/algo/drmAffinity.h"
#include "qor/lodar/algo/drmIdSet.h"

#include <cstdint>
#include <set>
#include <vector>

namespace Lodar {

class DrmRebalanceAlgorithm;
class DrmRebalHost;
class DrmRebalVm;

// Heavier sets first, by the algorithm's weights at the time the list is made.
struct AffinSetWeightOrder {
   ConsumerWeightOrder order;
   bool operator()(const Pelion::Ref<DrmAffinSetInfo>& a,
                   const Pelion::Ref<DrmAffinSetInfo>& b) const {
      return order(a.Get(), b.Get());
   }
};
using DrmAffinityViolations = std::multiset<Pelion::Ref<DrmAffinSetInfo>, AffinSetWeightOrder>;

// Anti-affinity, affinity and reservations, in this order; results not used.
void FixHostViolations(DrmRebalanceAlgorithm& algorithm, const DrmRebalHost& host,
                       const DrmIdSet& candidates, int32_t depth);
// The VMs of the host (of every host when null); true when no set failed.
bool BringAffineVmsTogether(DrmRebalanceAlgorithm& algorithm, const DrmRebalHost* host,
                            const DrmIdSet& candidates, int32_t depth);
void AddIfAffinityViolated(const DrmRebalanceAlgorithm& algorithm, const DrmRebalVm& vm,
                           DrmAffinityViolations& list, DrmIdSet& seenIds);
// True when a set was moved with the help of other moves (the caller collects again).
bool FixAffinitySets(DrmRebalanceAlgorithm& algorithm, const DrmAffinityViolations& list, bool pass,
                     const DrmIdSet& candidates, int32_t depth, DrmIdSet& tried, bool& allOk);
bool FixAffinitySet(DrmRebalanceAlgorithm& algorithm, DrmAffinSetInfo& set, bool pass,
                    const DrmIdSet& candidates, int32_t depth, bool& moved);
// The ids of the host's VMs: spare ones first, then fully automated ones, then by id.
std::vector<uint64_t> OrderHostVms(const DrmRebalHost& host);

} // namespace Lodar
