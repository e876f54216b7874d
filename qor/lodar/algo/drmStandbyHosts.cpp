// Host states, power-on actions and power-on proposals.
#include "qor/lodar/algo/drmStandbyHosts.h"

#include "qor/lodar/algo/drmAction.h"
#include "qor/lodar/algo/drmLoggers.h"
#include "qor/lodar/algo/drmMoveAdmissibility.h"
#include "qor/lodar/algo/drmMoveBookkeeping.h"
#include "qor/lodar/algo/drmPlacementFaults.h"
#include "qor/lodar/algo/drmRebalHost.h"
#include "qor/lodar/algo/drmRebalVm.h"
#include "qor/lodar/algo/drmRebalanceImpl.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <utility>

namespace Lodar {

namespace {

// Moves hosts between numbered power states and turns standby hosts into power-on proposals. The
// state changes here go through SetHostState, which keeps the powered-on capacity in step, so a
// trial can set a state, ask IsStandbyCapacitySufficient and put the old state back.
// ProposeHostPowerOns joins the pieces: it collects candidates in state 5, sorts them by the
// scarcer resource, tries the last one, proposes it and goes on until a host covers the shortfall
// or none is left.
bool CountsAsOn(int32_t state) {
   return state == 1 || state == 6;
}

// Levels 2 and 3 make the power action automatic; with other levels it is created as not
// automatic.
bool AutomaticPower(const DrmRebalHost& host) {
   const int32_t level = host.GetHostAttr7();
   return level == 2 || level == 3;
}

Pelion::Ref<DrmActionPower> NewPowerOn(uint64_t hostId, bool automatic) {
   Pelion::Ref<DrmActionPower> action(new DrmActionPower(automatic, kDrmActionPower));
   action->_hostId = hostId;
   action->_powerOn = true;
   return action;
}

using HostList = std::vector<Pelion::Ref<DrmRebalHost>>;

// Fills the hole at t with v in a heap of the first m elements. The hole first sinks to a leaf
// along the larger children without looking at v, then v climbs from there, at most back to t.
// Comparing v on the way down would make other comparisons and could give another order.
void SiftDown(HostList& h, std::ptrdiff_t t, std::ptrdiff_t m, Pelion::Ref<DrmRebalHost> v,
              const PowerOnOrder& order) {
   const auto less = [&](const Pelion::Ref<DrmRebalHost>& a, const Pelion::Ref<DrmRebalHost>& b) {
      return ComparePowerOnOrder(order, a.Get(), b.Get());
   };
   std::ptrdiff_t i = t;
   // Holds while the hole has two children. With m = 6 the bound is 2, so places 0 and 1 qualify,
   // while place 2 has only the child 5.
   while (i < (m - 1) / 2) {
      std::ptrdiff_t child = 2 * i + 2;
      // On a tie the right child moves up.
      if (less(h[child], h[child - 1])) {
         --child;
      }
      h[i] = h[child];
      i = child;
   }
   // Only a heap of even size has a parent with a single child, the last element, which moves up
   // without a comparison.
   if (m % 2 == 0 && i == (m - 2) / 2) {
      h[i] = h[2 * i + 1];
      i = 2 * i + 1;
   }
   while (i > t) {
      const std::ptrdiff_t parent = (i - 1) / 2;
      if (!less(h[parent], v)) {
         break;
      }
      h[i] = h[parent];
      i = parent;
   }
   h[i] = std::move(v);
}

} // namespace

void HeapSortPowerOnCandidates(HostList& hosts, const PowerOnOrder& order) {
   const auto n = static_cast<std::ptrdiff_t>(hosts.size());
   if (n < 2) {
      return;
   }
   // Builds the heap from the last parent back to the root, so both subtrees of p are heaps
   // already when p is sifted.
   for (std::ptrdiff_t p = (n - 2) / 2; p >= 0; --p) {
      Pelion::Ref<DrmRebalHost> v = hosts[p];
      SiftDown(hosts, p, n, std::move(v), order);
   }
   // The root goes behind the shrinking heap and the element it displaces is sifted in from the
   // top. The highest-ranked host therefore ends up last, where ProposeHostPowerOns picks it.
   for (std::ptrdiff_t m = n; m > 1; --m) {
      Pelion::Ref<DrmRebalHost> taken = hosts[m - 1];
      hosts[m - 1] = hosts[0];
      SiftDown(hosts, 0, m - 1, std::move(taken), order);
   }
}

int32_t SetHostState(DrmRebalanceAlgorithm& algorithm, DrmRebalHost& host, int32_t state) {
   const int32_t old = host._hostState;
   // Only crossing the border between counted and uncounted states touches the capacity: 5 to 6
   // adds the host once, and a later 6 to 1 adds nothing more.
   if (CountsAsOn(old) && !CountsAsOn(state)) {
      SubtractHostCapacity(algorithm, host, algorithm._poweredOnCapacity);
   } else if (CountsAsOn(state) && !CountsAsOn(old)) {
      AddHostCapacity(algorithm, host, algorithm._poweredOnCapacity);
   }
   host._hostState = state;
   // Runs after the new state is stored, so the recomputation works on it. Setting the state a
   // host already has costs nothing.
   if (old != state && (old == 1 || state == 1)) {
      algorithm.RecomputeAfterHostChange();
   }
   return state;
}

void SetHostStateById(DrmRebalanceAlgorithm& algorithm, uint64_t hostId, int32_t state) {
   if (DrmRebalHost* host = algorithm.FindHost(hostId)) {
      SetHostState(algorithm, *host, state);
   }
}

Pelion::Ref<DrmActionPower> MakeHostPowerOnAction(DrmRebalanceAlgorithm& algorithm,
                                                  uint64_t hostId) {
   DrmRebalHost* host = algorithm.FindHost(hostId);
   if (host == nullptr) {
      return nullptr;
   }
   if (host->_hostState == 5) {
      Pelion::Ref<DrmActionPower> action = NewPowerOn(hostId, AutomaticPower(*host));
      // From here on a second call for the same host takes the branch below and returns an action
      // already under way.
      SetHostStateById(algorithm, hostId, 6);
      return action;
   }
   if (host->_hostState == 6) {
      Pelion::Ref<DrmActionPower> action = NewPowerOn(hostId, AutomaticPower(*host));
      action->_state = 1;
      return action;
   }
   return nullptr;
}

Pelion::Ref<DrmRecommendation> ProposeHostPowerOn(DrmRebalanceAlgorithm& algorithm, uint64_t hostId,
                                                  int32_t state, bool powerOn, int32_t stars) {
   SetHostStateById(algorithm, hostId, state);
   return MakePowerRecommendation(algorithm, hostId, powerOn, stars);
}

void PromoteStandbyHosts(DrmRebalanceAlgorithm& algorithm, DrmIdSet* outIds) {
   for (const auto& [id, view] : algorithm._rebalHosts) {
      if (view->_hostState == 4 && !HostIsInUse(algorithm, *view)) {
         // Neither 4 nor 5 counts as powered on, so this changes neither capacity nor goodness.
         SetHostState(algorithm, *view, 5);
         if (outIds != nullptr) {
            outIds->insert(id);
         }
      }
   }
}

void ProposePowerOnForSpareVms(DrmRebalanceAlgorithm& algorithm) {
   std::set<uint64_t> done;
   for (const auto& [id, view] : algorithm._rebalVms) {
      if (view->_state != kDrmSpare) {
         continue;
      }
      const uint64_t h = view->GetHostId();
      const DrmRebalHost* host = algorithm.FindHost(h);
      // Several spare VMs may share a host, which is proposed once. The first proposal also takes
      // the host out of state 5.
      if (done.count(h) == 0 && host != nullptr && host->_hostState == 5) {
         ProposeHostPowerOn(algorithm, h, 6, true, 5);
         done.insert(h);
      }
   }
}

// The ids cover the hosts found in state 5, also those whose level is 0; the views leave the
// latter out. The result speaks for the views, so false can come with a filled id set.
bool CollectPowerOnCandidates(const DrmRebalanceAlgorithm& algorithm, DrmIdSet& outIds,
                              HostList& outViews) {
   HostIdsInState(algorithm, 5, outIds);
   for (uint64_t id : outIds) {
      DrmRebalHost* host = algorithm.FindHost(id);
      if (host != nullptr && host->GetHostAttr7() != 0) {
         outViews.emplace_back(host);
      }
   }
   return !outViews.empty();
}

bool CanStandbyHostsCoverShortfall(DrmRebalanceAlgorithm& algorithm) {
   DrmIdSet ids;
   HostList candidates;
   if (!CollectPowerOnCandidates(algorithm, ids, candidates)) {
      return false;
   }
   // Switches all candidates on together, so the answer is about their joint capacity. Since each
   // one came from state 5, that constant restores them afterwards.
   for (const auto& host : candidates) {
      SetHostState(algorithm, *host, 1);
   }
   const bool covered = IsStandbyCapacitySufficient(algorithm);
   for (const auto& host : candidates) {
      SetHostState(algorithm, *host, 5);
   }
   return covered;
}

bool WouldHostStateCoverShortfall(DrmRebalanceAlgorithm& algorithm, uint64_t hostId,
                                  int32_t state) {
   DrmRebalHost* host = algorithm.FindHost(hostId);
   if (host == nullptr) {
      return false;
   }
   const int32_t old = host->_hostState;
   SetHostState(algorithm, *host, state);
   const bool covered = IsStandbyCapacitySufficient(algorithm);
   // The trial must leave no trace: restoring through the setter also takes back the capacity it
   // added or removed and recomputes goodness where state 1 was involved.
   SetHostState(algorithm, *host, old);
   return covered;
}

bool ProposeHostPowerOns(DrmRebalanceAlgorithm& algorithm, int32_t reason,
                         bool singleRecommendation, bool& outProposed) {
   DrmIdSet ids;
   HostList candidates;
   if (!CollectPowerOnCandidates(algorithm, ids, candidates)) {
      outProposed = false;
      RecordStandbyCapacityFault(algorithm, reason);
      return false;
   }
   Pelion::Ref<DrmRecommendation> rec;
   // Matches no resource, so the first round sorts.
   int32_t previousOrder = -1;
   while (!candidates.empty()) {
      int32_t shortfall[kDrmNumResources];
      ComputeShortfall(algorithm, shortfall);
      // CPU wins a tie.
      const int32_t resource = shortfall[kDrmMem] > shortfall[kDrmCpu] ? kDrmMem : kDrmCpu;
      // Erasing a candidate keeps the rest in order, so a new sort is needed only when the scarcer
      // resource changes.
      if (resource != previousOrder) {
         PowerOnOrder order;
         order.resource = resource;
         HeapSortPowerOnCandidates(candidates, order);
         previousOrder = resource;
      }
      auto chosen = std::prev(candidates.end());
      const bool covers = WouldHostStateCoverShortfall(algorithm, (*chosen)->GetId(), 1);
      if (covers) {
         // A host of the same power level that covers the shortfall as well is proposed first.
         for (auto it = candidates.begin(); it != chosen; ++it) {
            if ((*it)->GetHostAttr7() == (*chosen)->GetHostAttr7() &&
                WouldHostStateCoverShortfall(algorithm, (*it)->GetId(), 1)) {
               // The scan runs from the low end of the order, so the lowest-ranked host that
               // suffices replaces the chosen one.
               chosen = it;
               break;
            }
         }
      }
      const Pelion::Ref<DrmRebalHost> host = *chosen;
      if (!rec || !singleRecommendation) {
         rec = ProposeHostPowerOn(algorithm, host->GetId(), 6, true, 5);
      } else {
         rec->InsertAction(rec->_actions.end(), NewPowerOn(host->GetId(), AutomaticPower(*host)));
      }
      if (GetDrmLogger()->level >= Pelion::Service::kLogVerbose) {
         DrmLog(Pelion::Service::kLogVerbose, "Power prop: stars %1, host-rec, powerOnHost %2", 5,
                host->GetName());
      }
      candidates.erase(chosen);
      // The flag still holds if another host was chosen above, as that one passed the same trial.
      if (covers) {
         break;
      }
   }
   // Says that something was proposed, even if the shortfall remains; the return value tells
   // whether it is covered.
   outProposed = true;
   const bool covered = IsStandbyCapacitySufficient(algorithm);
   if (!covered) {
      RecordStandbyCapacityFault(algorithm, reason);
   }
   return covered;
}

} // namespace Lodar
