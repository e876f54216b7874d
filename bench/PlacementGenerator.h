// Generated clusters for the placement benchmark and example: mixed VM sizes, reservations
// on a third of the VMs, a few affinity and anti-affinity rules, and the reservations and
// overheads of each host at 90% of its capacity; host 1 has failed and its VMs wait for a host.
#pragma once

#include "pelion/core/Ref.h"
#include "qor/lodar/algo/drmDomainConfig.h"
#include "qor/lodar/algo/drmDomainStats.h"
#include "qor/lodar/algo/drmModule.h"
#include "qor/lodar/algo/drmPlacementSupport.h"
#include "qor/lodar/algo/drmSpi.h"

#include <cstdint>
#include <memory>

namespace KelBench {

struct PlacementCluster {
   Pelion::Ref<Lodar::DrmRebalanceModule> module;
   Pelion::Ref<Lodar::DrmDomainConfig> domain;
   Pelion::Ref<Lodar::DrmDomainStats> stats;
   Pelion::Ref<Lodar::DrmSpi> spi;
   // One group per VM of the failed host, as the placement engine builds them.
   Lodar::DrmInitPlaceGroupList groups;

   PlacementCluster() = default;
   PlacementCluster(const PlacementCluster&) = delete;
   PlacementCluster& operator=(const PlacementCluster&) = delete;
   ~PlacementCluster();
};

// The same cluster for the same arguments, on every run.
std::unique_ptr<PlacementCluster> GeneratePlacementCluster(int hosts, int vms);

} // namespace KelBench
