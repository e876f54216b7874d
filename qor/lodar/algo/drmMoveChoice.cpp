// Candidate ordering, host headroom and the pick among candidate moves.
#include "qor/lodar/algo/drmMoveChoice.h"

#include "qor/lodar/algo/drmHost.h"
#include "qor/lodar/algo/drmRebalHost.h"
#include "qor/lodar/algo/drmRebalVm.h"
#include "qor/lodar/algo/drmRebalanceImpl.h"
#include "qor/lodar/algo/drmVm.h"

#include <algorithm>
#include <cstdint>

namespace Lodar {

// Ranks candidate moves by balance gain and by how well a VM's demand fits the room left on each
// host. BuildHostHeadroom must run first: it fills algorithm._headroom, which the demand, lookup
// and pick functions read. PickBestMove multiplies demand by headroom per resource and keeps the
// winner, and ConsumeHostHeadroom then lowers a host's record so that later picks see less room
// there. Two smaller helpers sum the weighted imbalance and set the fixed flag on VMs.
bool DrmMoveOrder::operator()(const DrmMove& a, const DrmMove& b) const {
   // Greater improvement sorts first; on a tie the higher host id does, which fixes the order of
   // moves to different hosts.
   if (a.balanceImprove != b.balanceImprove) {
      return a.balanceImprove > b.balanceImprove;
   }
   return a.host->GetId() > b.host->GetId();
}

void BuildHostHeadroom(DrmRebalanceAlgorithm& algorithm) {
   DrmHeadroomTable& table = algorithm._headroom;
   // Starting from a fresh table keeps a repeated call from adding to old totals and records.
   table = DrmHeadroomTable();
   for (const auto& [id, view] : algorithm._rebalHosts) {
      if (!view || view->_hostState == 3) {
         continue;
      }
      table.totalCpu += view->_reservationCapacity[kDrmCpu];
      table.totalMem += view->_reservationCapacity[kDrmMem];
      const uint32_t bandwidth = view->_host->_attr8;
      table.totalNet += static_cast<int32_t>(bandwidth);
      DrmHostHeadroom record;
      record.hostId = id;
      // Overcommitted hosts are held at zero room, since a negative share would turn the products
      // in WeightDemand negative.
      record.cpu = static_cast<float>(
          std::max(view->_avgUserAvail[kDrmCpu] - view->_cappedDemand[kDrmCpu], 0));
      record.mem = static_cast<float>(
          std::max(view->_avgUserAvail[kDrmMem] - view->_cappedDemand[kDrmMem], 0));
      record.net1 = std::max(static_cast<float>(bandwidth) -
                                 static_cast<float>(static_cast<uint32_t>(view->_netSum0)),
                             0.0f);
      record.net2 = std::max(static_cast<float>(bandwidth) -
                                 static_cast<float>(static_cast<uint32_t>(view->_netSum1)),
                             0.0f);
      table.hosts.push_back(record);
   }
   // Avoids a division by zero when no host has bandwidth. The network shares then come out as 0,
   // which makes IsBetterCandidate compare by balance alone.
   if (table.totalNet == 0) {
      table.totalNet = 10000;
   }
   // A second pass, because the totals are complete only after every host has been added. Two
   // hosts with 1000 CPU each and 400 free each get 400 / 2000 = 0.2.
   for (DrmHostHeadroom& record : table.hosts) {
      record.cpu /= static_cast<float>(table.totalCpu);
      record.mem /= static_cast<float>(table.totalMem);
      record.net1 /= static_cast<float>(table.totalNet);
      record.net2 /= static_cast<float>(table.totalNet);
      record.valid = 1;
   }
}

DrmVmDemand BuildVmDemand(const DrmRebalanceAlgorithm& algorithm,
                          const DrmResourceConsumerInfo& vm) {
   const DrmHeadroomTable& table = algorithm._headroom;
   DrmVmDemand demand;
   demand.vmId = vm.GetId();
   demand.cpu =
       static_cast<float>(vm.GetCappedDemand(kDrmCpu)) / static_cast<float>(table.totalCpu);
   demand.mem =
       static_cast<float>(vm.GetCappedDemand(kDrmMem)) / static_cast<float>(table.totalMem);
   // 1.0 stands for a VM without a network figure. WeightDemand then passes the host's network
   // shares through unchanged, and ConsumeHostHeadroom recognises the value and subtracts nothing.
   demand.net1 = 1.0f;
   demand.net2 = 1.0f;
   if (const DrmRebalVm* view = algorithm.FindVm(vm.GetId())) {
      const uint32_t n = std::max(static_cast<uint32_t>(view->GetNetworkFigure(0)),
                                  static_cast<uint32_t>(view->Vm().GetNetworkReservation()));
      if (n != 0 && table.totalNet != 0) {
         demand.net1 = static_cast<float>(n) / static_cast<float>(table.totalNet);
         demand.net2 = static_cast<float>(static_cast<uint32_t>(view->GetNetworkFigure(1)) /
                                          static_cast<uint32_t>(table.totalNet));
      }
   }
   demand.valid = 1;
   return demand;
}

// The pointer leads into the table and is good only until BuildHostHeadroom runs again. Hosts the
// table left out, such as those in state 3, give null.
DrmHostHeadroom* FindHostHeadroom(DrmRebalanceAlgorithm& algorithm, uint64_t hostId) {
   for (DrmHostHeadroom& record : algorithm._headroom.hosts) {
      if (record.hostId == hostId) {
         return &record;
      }
   }
   return nullptr;
}

// The order is fixed as CPU, memory and the two network values; the callers add up entries 2 and 3
// as the network part.
void WeightDemand(const DrmVmDemand& demand, const DrmHostHeadroom& headroom, float (&out)[4]) {
   out[0] = demand.cpu * headroom.cpu;
   out[1] = demand.mem * headroom.mem;
   out[2] = demand.net1 * headroom.net1;
   out[3] = demand.net2 * headroom.net2;
}

bool IsBetterCandidate(const DrmMove& best, const DrmMove& candidate,
                       const float (&bestWeighted)[4], const float (&candidateWeighted)[4],
                       const DrmHostHeadroom* bestHeadroom,
                       const DrmHostHeadroom& candidateHeadroom) {
   // One host without network room, on either side, is enough to drop the weighted comparison.
   const bool zeroNet =
       (bestHeadroom != nullptr && (bestHeadroom->net1 == 0.0f || bestHeadroom->net2 == 0.0f)) ||
       candidateHeadroom.net1 == 0.0f || candidateHeadroom.net2 == 0.0f;
   const bool plain = zeroNet || (bestWeighted[2] + bestWeighted[3] == 0.0f &&
                                  candidateWeighted[2] + candidateWeighted[3] == 0.0f);
   if (plain) {
      // Strictly greater, so on a tie the earlier candidate stays.
      return candidate.balanceImprove > best.balanceImprove;
   }
   if (candidate.stars < best.stars) {
      return false;
   }
   const float candidateSum =
       candidateWeighted[0] + candidateWeighted[1] + candidateWeighted[2] + candidateWeighted[3];
   const float bestSum = bestWeighted[0] + bestWeighted[1] + bestWeighted[2] + bestWeighted[3];
   // Here a tie goes to the later candidate, so the order of the candidates matters. Balance
   // improvement plays no part on this path; fewer stars have already ruled a candidate out.
   return candidateSum >= bestSum;
}

// Puts the best move in result[0] and the one that stays on the current host in result[1]. It
// returns 2 when the second is a real alternative and 1 otherwise, even when nothing was found, so
// callers must test result[0].IsSet(). The entries are not cleared on entry: a move already in
// result[0] competes with all weights at zero.
int32_t PickBestMove(DrmRebalanceAlgorithm& algorithm, const DrmResourceConsumerInfo& vm,
                     const DrmMoveCandidates& candidates, uint64_t currentHostId,
                     DrmMove (&result)[2]) {
   const DrmVmDemand demand = BuildVmDemand(algorithm, vm);
   float curNet[2] = {};
   float bestWeighted[4] = {};
   const DrmHostHeadroom* bestHeadroom = nullptr;
   for (const DrmMove& candidate : candidates) {
      const DrmHostHeadroom* h = FindHostHeadroom(algorithm, candidate.host->GetId());
      if (h == nullptr) {
         continue;
      }
      float w[4];
      WeightDemand(demand, *h, w);
      if (candidate.host->GetId() == currentHostId) {
         curNet[0] = w[2];
         curNet[1] = w[3];
         result[1] = candidate;
      }
      if (result[0].IsSet() &&
          !IsBetterCandidate(result[0], candidate, bestWeighted, w, bestHeadroom, *h)) {
         continue;
      }
      result[0] = candidate;
      bestHeadroom = h;
      std::copy(std::begin(w), std::end(w), std::begin(bestWeighted));
   }
   if (result[0].IsSet()) {
      LogMove(result[0], algorithm, "Best", "move", true, nullptr);
   }
   // The current host counts as an alternative only if its network weight is at least the winner's
   // and it is not the winner itself. With 0.05 against 0.03 on another host the result is 2; with
   // 0.05 against 0.06 it is 1.
   if (!result[1].IsSet() || curNet[0] + curNet[1] < bestWeighted[2] + bestWeighted[3] ||
       (result[0].IsSet() && result[0].host->GetId() == currentHostId)) {
      return 1;
   }
   return 2;
}

void ConsumeHostHeadroom(DrmRebalanceAlgorithm& algorithm, const DrmResourceConsumerInfo& vm,
                         uint64_t hostId) {
   DrmHostHeadroom* record = FindHostHeadroom(algorithm, hostId);
   if (record == nullptr) {
      return;
   }
   DrmVmDemand demand = BuildVmDemand(algorithm, vm);
   // Subtracting the placeholder of 1.0 would wipe out the host's network share and push later
   // picks onto the balance-only path.
   if (demand.net1 == 1.0f) {
      demand.net1 = 0.0f;
      demand.net2 = 0.0f;
   }
   record->cpu = std::max(record->cpu - demand.cpu, 0.0f);
   record->mem = std::max(record->mem - demand.mem, 0.0f);
   record->net1 = std::max(record->net1 - demand.net1, 0.0f);
   record->net2 = std::max(record->net2 - demand.net2, 0.0f);
}

double CombinedImbalance(const DrmRebalanceAlgorithm& algorithm) {
   float weights[2] = {};
   algorithm.GetResourceWeights(algorithm._peakNormalizedLoad, weights);
   double sum = 0.0;
   for (int32_t r : algorithm._resources) {
      // weights has two entries, so resources from 2 upwards must be skipped, as are those without
      // a goodness object. Imbalances of 0.2 and 0.4 with weights 0.75 and 0.25 sum to 0.25.
      if (r < 2 && algorithm._goodness[r]) {
         sum += static_cast<double>(algorithm._goodness[r]->GetImbalance()) * weights[r];
      }
   }
   return sum;
}

void MarkVms(DrmRebalanceAlgorithm& algorithm, const DrmIdSet& vmIds, bool flag) {
   for (uint64_t id : vmIds) {
      // Ids without a view are passed over. MakeMigrationActions makes no action for a VM that
      // reports itself fixed.
      if (DrmRebalVm* view = algorithm.FindVm(id)) {
         view->SetFixed(flag);
      }
   }
}

} // namespace Lodar
