// Snapshot construction, lookups and star ratings.
#include "qor/lodar/algo/drmSnapshot.h"

#include "qor/lodar/algo/drmDomainConfig.h"
#include "qor/lodar/algo/drmFeatures.h"
#include "qor/lodar/algo/drmMemOverhead.h"
#include "qor/lodar/algo/drmModule.h"
#include "qor/lodar/algo/drmSpi.h"

#include <cstdint>

namespace Lodar {

namespace {

// Builds the working view of a domain: wrappers for its hosts, VMs and group tree, plus goodness
// metrics and the average VM count per host. The constructor fills the host and VM maps before the
// groups, because group wrappers take their VM children from the VM map. AttachVmsToHosts is a
// separate step that needs both maps. The star functions turn a goodness value into a rating from
// 0 to 4 using thresholds from the options.
bool CountsForAverage(const DrmVm& vm) {
   const int32_t s = vm._powerState;
   return s == kDrmPoweredOn || s == kDrmMoved || s == kDrmPoweringOn ||
          (vm.HoldsReservationWhileOff() && vm._registeredHostId != kDrmNoId);
}

} // namespace

DrmSnapshot::DrmSnapshot(DrmModule* module, DrmDomainConfig* domain, DrmDomainStats* stats)
    : _module(module), _domain(domain), _stats(stats), _resources(module->_resources) {
   CreateGoodnessMetrics();

   int32_t countedHosts = 0;
   for (const Pelion::Ref<DrmHost>& host : domain->_hostsWithStats) {
      _rebalHosts[host->GetId()] = new DrmRebalHost(host.Get(), module, this);
      // Hosts in state 2 still get a wrapper but do not dilute the average.
      if (host->GetState() != 2) {
         ++countedHosts;
      }
   }

   const auto growth = static_cast<int32_t>(DefaultMemOverheadGrowthMb(*module));
   // The context refers to the same domain; read its flag there as the engine set it.
   const DrmDomainConfig& flags =
       module->_spi != nullptr && module->_spi->_domain ? *module->_spi->_domain : *domain;
   const bool storage = IsStorageSnapshot();
   int32_t countedVms = 0;
   for (const Pelion::Ref<DrmVm>& vm : domain->_vms) {
      const int32_t s = vm->_powerState;
      // Wider than the average's test: spare VMs, and in a storage snapshot all VMs, get a view
      // without necessarily being counted.
      const bool wrapped = storage || s == kDrmPoweredOn || s == kDrmMoved || s == kDrmPoweringOn ||
                           s == kDrmSpare ||
                           (vm->HoldsReservationWhileOff() && vm->_registeredHostId != kDrmNoId);
      if (!wrapped) {
         continue;
      }
      Pelion::Ref<DrmRebalVm> view(new DrmRebalVm(vm, growth));
      if (flags._isInfraUpdateHaEnabled) {
         view->_allowedHosts = vm->_preferredHosts;
         // Quarantined hosts are taken out for normal VMs only: preferred {1,2,3} with 3
         // quarantined leaves {1,2}, while a spare VM keeps all three.
         if (!view->IsSpare()) {
            for (uint64_t quarantined : flags._allQuarantinedExceptMaint) {
               view->_allowedHosts.erase(quarantined);
            }
         }
      }
      _rebalVms[vm->GetId()] = view;
      // Without CPU as the first resource nothing is counted and the average is 0.
      if (!_resources.empty() && _resources[0] == kDrmCpu && CountsForAverage(*vm)) {
         ++countedVms;
      }
   }
   _avgVmsPerHost =
       countedHosts == 0 ? 0.0f : static_cast<float>(countedVms) / static_cast<float>(countedHosts);

   if (domain->_rootGroup) {
      _rootGroup = BuildGroupWrapper(*this, *domain->_rootGroup);
   }
   _proactive = DrmFeatureEnabled(74) && domain->_proactiveLodarEnabled;
}

// Releases in a fixed order instead of leaving it to member declaration order: groups and hosts go
// before the VM views they were given.
DrmSnapshot::~DrmSnapshot() {
   _faults.clear();
   _recommendations.clear();
   for (int r = kDrmNumResources - 1; r >= 0; --r) {
      _goodness[r] = nullptr;
   }
   _rootGroup = nullptr;
   _rebalGroups.clear();
   _rebalHosts.clear();
   _rebalVms.clear();
}

// Gives null for an unknown id. The map keeps its reference, so the pointer is only borrowed.
DrmRebalVm* DrmSnapshot::FindVm(uint64_t id) const {
   auto found = _rebalVms.find(id);
   return found == _rebalVms.end() ? nullptr : found->second.Get();
}

DrmRebalHost* DrmSnapshot::FindHost(uint64_t id) const {
   auto found = _rebalHosts.find(id);
   return found == _rebalHosts.end() ? nullptr : found->second.Get();
}

const DrmOptions& DrmSnapshot::Options() const {
   return _module->GetOptions();
}

void DrmSnapshot::CreateGoodnessMetrics() {
   const int32_t kind = Options().GetEnumOption(kOptGoodnessMetric);
   for (int32_t r : _resources) {
      if (r >= 0 && r < kDrmNumResources) {
         _goodness[r] = CreateGoodnessMetric(kind);
      }
   }
}

// Step 0 has its own option; the others are multiples of one step, so a per-star option of 200
// gives 0.4 for k = 2.
float DrmSnapshot::StarThreshold(int k) const {
   if (k == 0) {
      return static_cast<float>(Options().GetIntOption(kOptMinImbalance) / 1000.0);
   }
   return static_cast<float>(Options().GetIntOption(kOptGoodnessPerStar) / 1000.0 * k);
}

float DrmSnapshot::ScaledStarThreshold(int k) const {
   if (_resources.empty() || _resources[0] == kDrmSio || !_goodness[kDrmCpu]) {
      return 0.0f;
   }
   return _goodness[kDrmCpu]->ScaleThreshold(StarThreshold(k));
}

int32_t DrmSnapshot::StarRatingOf(float value) const {
   for (int k = 0; k < 4; ++k) {
      if (ScaledStarThreshold(k) >= value) {
         return k;
      }
   }
   return 4;
}

// Children that are VMs without a view are left out of the wrapper. The returned plain pointer
// stays valid after the local reference ends because _rebalGroups holds another.
DrmRebalGroup* BuildGroupWrapper(DrmSnapshot& snapshot, DrmGroup& group) {
   Pelion::Ref<DrmRebalGroup> wrapper(new DrmRebalGroup(&group));
   snapshot._rebalGroups[group.GetId()] = wrapper;
   for (const Pelion::Ref<DrmNode>& child : group._children) {
      if (child->IsGroup()) {
         wrapper->_children.insert(
             BuildGroupWrapper(snapshot, static_cast<DrmGroup&>(*child.Get())));
      } else if (DrmRebalVm* view = snapshot.FindVm(child->GetId())) {
         wrapper->_children.insert(view);
      }
   }
   return wrapper.Get();
}

void AttachVmsToHosts(DrmSnapshot& snapshot) {
   for (const auto& [id, view] : snapshot._rebalVms) {
      const uint64_t hostId = view->GetHostId();
      if (hostId == kDrmNoId) {
         continue;
      }
      // Only hosts with stats have a wrapper, so a VM on another host stays unattached.
      if (DrmRebalHost* host = snapshot.FindHost(hostId)) {
         host->AddVm(view.Get(), false, true);
      }
   }
}

} // namespace Lodar
