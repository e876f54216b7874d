// Placing a VM on one host: affine hosts first, then the requested host unless another
// balances the cluster clearly better, then the others by gain.
#include "qor/lodar/algo/drmPlaceOnHost.h"

#include "qor/lodar/algo/drmChooseHost.h"
#include "qor/lodar/algo/drmClusterLimits.h"
#include "qor/lodar/algo/drmDomainConfig.h"
#include "qor/lodar/algo/drmFeatures.h"
#include "qor/lodar/algo/drmModule.h"
#include "qor/lodar/algo/drmMoveAdmissibility.h"
#include "qor/lodar/algo/drmMoveChoice.h"
#include "qor/lodar/algo/drmOptions.h"
#include "qor/lodar/algo/drmPlacementFaults.h"
#include "qor/lodar/algo/drmReason.h"
#include "qor/lodar/algo/drmRebalVm.h"
#include "qor/lodar/algo/drmRebalanceImpl.h"
#include "qor/lodar/algo/drmVm.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>

namespace Lodar {

namespace {

// This is a position in the integer options, not the threshold itself, which is read through
// GetIntOption.
constexpr int kOptRelocateThresh = 4;

bool IsRoundRobinFt(const DrmRebalVm& vm) {
   return vm.Vm()._ftInfo && vm.Vm()._ftInfo->_isRr;
}

} // namespace

int32_t TryCandidateHosts(DrmRebalanceAlgorithm& algorithm, DrmRebalVm& vm, const DrmIdSet& hosts,
                          uint64_t requestedHost, bool singleChoice, DrmFaultMap& faults) {
   // Faults gather in a copy that reaches the caller only when the result is 1, so the reasons of
   // rejected hosts are dropped once another host accepts the VM.
   DrmFaultMap local = faults;
   DrmMoveCandidates candidates;
   std::optional<DrmMove> chosen;
   for (uint64_t h : hosts) {
      DrmMove m;
      // Hosts are passed one at a time so that each acceptable one yields its own move; a call
      // with the whole set would fill just one.
      ChooseBestHost(algorithm, kDrmReasonPowerOnVm, vm, {h}, m, local);
      if (m.IsSet()) {
         candidates.insert(m);
         if (h == requestedHost) {
            chosen = m;
         }
      }
   }
   if (candidates.empty()) {
      faults = local;
      return 1;
   }
   bool picked = false;
   if (algorithm._module->_networkAware && !vm.IsFt()) {
      DrmMove result[2];
      const int32_t c = PickBestMove(algorithm, vm, candidates, requestedHost, result);
      candidates.clear();
      // A pick without headroom records leaves the moves unset; those are no candidates.
      if (result[0].IsSet()) {
         candidates.insert(result[0]);
      }
      if (c == 2 && result[1].IsSet()) {
         candidates.insert(result[1]);
      }
      if (candidates.empty()) {
         faults = local;
         return 1;
      }
      // The pick may have dropped the requested host. Without this reset it could still be placed
      // although it is no longer a candidate.
      chosen.reset();
      for (const DrmMove& m : candidates) {
         if (m.host->GetId() == requestedHost) {
            chosen = m;
         }
      }
      picked = true;
   }

   float t = 0.0f;
   double cur = 0.0;
   double dReq = 0.0;
   // True means the requested host needs no further turn: it was placed or is no candidate. It
   // turns false while that host waits its turn in the loop below.
   bool done = true;
   uint64_t placedHost = kDrmNoId;
   // The result tells the caller whether to stop, which is the case after the first placement when
   // a single choice is wanted.
   const auto place = [&](uint64_t host, int32_t stars) {
      RecommendPlacement(algorithm, vm, host, stars, singleChoice);
      placedHost = host;
      return singleChoice;
   };
   bool ended = false;
   if (chosen) {
      int32_t k = algorithm.Options().GetIntOption(kOptRelocateThresh);
      const int32_t lowered = algorithm._domain->_threshold - 1;
      // The lower level wins, unless it is negative. With an option value of 4, a domain threshold
      // of 3 gives 2, while a domain threshold of 0 gives -1 and leaves 4.
      if (lowered >= 0 && lowered < k) {
         k = lowered;
      }
      t = algorithm.ScaledStarThreshold(k);
      cur = CombinedImbalance(algorithm);
      dReq = cur - chosen->balanceImprove;
      // The requested host is good enough if the imbalance left after using it is below the
      // threshold. With cur 0.30, an improvement of 0.12 and t 0.20, dReq is 0.18 and the host
      // goes first.
      if (t > dReq) {
         ended = place(requestedHost, candidates.begin()->stars + 1);
      } else {
         done = false;
      }
   }
   for (auto e = candidates.begin(); !ended && e != candidates.end(); ++e) {
      const bool isRequested = e->host->GetId() == requestedHost;
      if (isRequested && done) {
         continue;
      }
      const double g = e->balanceImprove;
      // Another host may go ahead of the waiting one only if it brings the imbalance below t or
      // beats dReq by at least _minGoodness. With t 0.10, dReq 0.18 and _minGoodness 0.05, a host
      // leaving 0.12 goes ahead, but one leaving 0.15 does not.
      if (!done && !isRequested && !(cur - g < t) &&
          !(algorithm._minGoodness <= dReq - (cur - g))) {
         // The requested host balances no worse than the rest: it goes before them.
         if (place(requestedHost, e->stars + 1)) {
            ended = true;
            break;
         }
         // With several choices the loop goes on to place the current candidate too; this flag
         // keeps the requested host from being placed again when its own turn comes.
         done = true;
      }
      if (place(e->host->GetId(), e->stars + 1)) {
         ended = true;
         break;
      }
      if (isRequested) {
         done = true;
      }
   }
   // Headroom is charged only when a single choice settled the host and PickBestMove took part.
   // With several recommendations no host is final yet.
   if (ended && picked) {
      ConsumeHostHeadroom(algorithm, vm, placedHost);
   }
   return 0;
}

int32_t TryAffineHosts(DrmRebalanceAlgorithm& algorithm, DrmRebalVm& vm, DrmIdSet& hosts,
                       uint64_t requestedHost, bool singleChoice, DrmFaultMap& faults) {
   DrmIdSet affine;
   for (uint64_t id : vm.GetAffineVms()) {
      const DrmRebalVm* other = algorithm.FindVm(id);
      // Affine VMs count only in state 1 or 5 and with a host; the rest give no hint where to go.
      if (other != nullptr && (other->_state == 1 || other->_state == 5) &&
          other->GetHostId() != kDrmNoId) {
         affine.insert(other->GetHostId());
      }
   }
   if (affine.empty()) {
      return 0;
   }
   DrmIdSet both;
   IntersectIdSets(both, hosts, affine);
   if (both.empty()) {
      Pelion::Ref<RuleInfoArgument> rule(new RuleInfoArgument());
      rule->_ruleKind = 0;
      rule->_entityA = vm.GetId();
      AddFault(faults, kDrmReasonPowerOnVm, vm.GetId(), kDrmNoId,
               {Pelion::Ref<DrmFault>(new DrmFault(DrmFaultType::RuleViolation)), rule});
      return 1;
   }
   // These hosts leave the set before they are tried, so the caller's second round does not repeat
   // them, even if they all refuse the VM.
   for (uint64_t h : both) {
      hosts.erase(h);
   }
   // New recommendations are appended, so the old size marks where they begin and earlier ones
   // keep their rating. If none were added, the loop does not run.
   const size_t n = algorithm._recommendations.size();
   const int32_t r = TryCandidateHosts(algorithm, vm, both, requestedHost, singleChoice, faults);
   for (auto it = std::next(algorithm._recommendations.begin(), static_cast<std::ptrdiff_t>(n));
        it != algorithm._recommendations.end(); ++it) {
      (*it)->_rating = 5;
   }
   return r;
}

uint64_t PlaceVmOnOneHost(DrmRebalanceAlgorithm& algorithm, DrmRebalVm& vm, uint64_t requestedHost,
                          bool singleChoice, DrmFaultMap& faults) {
   // A copy is needed because TryAffineHosts erases from it.
   DrmIdSet hosts = vm.GetCandidateHosts();
   if (hosts.empty()) {
      Pelion::Ref<DrmFault> fault;
      // The flag separates a VM with no compatible host at all from one whose hosts are excluded
      // by hard rules.
      MakeNoCompatibleHostFault(vm.GetCompatibleHostsNoHardRules().empty(), vm.GetName(), fault);
      AddFault(faults, kDrmReasonPowerOnVm, vm.GetId(), vm.GetRecordedHostId(), {fault, nullptr});
      return kDrmNoId;
   }
   FaultEntry limit;
   if (!CheckClusterLimits(algorithm._clusterTotals, vm, limit)) {
      AddFault(faults, kDrmReasonPowerOnVm, vm.GetId(), vm.GetRecordedHostId(),
               {limit.fault, nullptr});
      return kDrmNoId;
   }
   DrmFaultMap scratch = faults;
   const size_t before = algorithm._recommendations.size();
   const auto added = [&] { return algorithm._recommendations.size() > before; };

   const int32_t r = TryAffineHosts(algorithm, vm, hosts, requestedHost, singleChoice, scratch);
   bool success = false;
   // With this option a failed affine attempt ends the placement. If the VM has no running affine
   // VMs, r is 0, nothing was added and the ordinary search below still runs.
   if (algorithm.Options().GetBoolOption(kOptForceAffinePoweron)) {
      if (r == 1) {
         faults = scratch;
         return kDrmNoId;
      }
      success = added();
   }
   if (!success && singleChoice && added()) {
      success = true;
   }
   if (!success && !hosts.empty()) {
      bool choice = singleChoice;
      // Such a VM gets one recommendation per acceptable host despite singleChoice, which leaves
      // ChooseFtHost several to select from below.
      if (DrmFeatureEnabled(21) && vm.IsFt() && singleChoice) {
         choice = IsRoundRobinFt(vm);
      }
      TryCandidateHosts(algorithm, vm, hosts, requestedHost, choice, scratch);
      // The count runs from before the affine attempt, so recommendations made there also pass
      // this test.
      if (!added()) {
         faults = scratch;
         return kDrmNoId;
      }
      success = true;
   }
   if (!success) {
      // No candidate outside the affine hosts, and nothing placed on those.
      if (!added()) {
         faults = scratch;
         return kDrmNoId;
      }
   }
   if (DrmFeatureEnabled(21) && vm.IsFt() && !IsRoundRobinFt(vm) && vm.GetHostId() == kDrmNoId) {
      return ChooseFtHost(algorithm, vm, before);
   }
   // Each path that added nothing has returned by now, so an element exists at this index.
   const auto first =
       std::next(algorithm._recommendations.begin(), static_cast<std::ptrdiff_t>(before));
   return DestinationInRecommendation(**first, vm.GetId());
}

} // namespace Lodar
