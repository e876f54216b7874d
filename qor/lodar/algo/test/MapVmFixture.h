// A small cluster for initial-placement tests: hosts of 16000 MHz and 16384 MB with
// statistics, a root pool that reserves the whole cluster, running VMs and VMs to place.
#pragma once

#include "qor/lodar/algo/drmMapVm.h"
#include "qor/lodar/algo/drmReason.h"

#include "qor/lodar/algo/test/AlgoFixture.h"

#include <cstdint>
#include <initializer_list>
#include <set>
#include <tuple>
#include <vector>

namespace LodarTest {

struct MapCluster : AlgoCluster {
   DrmGroup* root = nullptr;
   DrmInitPlaceGroupList groups;

   explicit MapCluster(int hosts = 2) {
      for (uint64_t h = 1; h <= static_cast<uint64_t>(hosts); ++h) {
         AddHost(h, 2000, 16384);
         AddHostStats(h, 1000, 2000);
      }
      root = AddGroup(100, nullptr);
      root->_alloc.Get(kDrmCpu).reservation = 16000 * hosts;
      root->_alloc.Get(kDrmMem).reservation = 16384 * hosts;
   }

   DrmVm* Running(uint64_t id, uint64_t host, int32_t memRes, int32_t cpuRes = 1000) {
      DrmVm* vm = AddVm(id, kDrmPoweredOn, host, root, 4, 16384);
      Reserve(*vm, cpuRes, memRes);
      AddVmStats(id, 500, 1000);
      return vm;
   }

   DrmVm* Waiting(uint64_t id, int32_t memRes, int32_t cpuRes = 1000) {
      DrmVm* vm = AddVm(id, kDrmPoweringOn, kDrmNoId, root, 4, 16384);
      Reserve(*vm, cpuRes, memRes);
      return vm;
   }

   // Compatible with every host; the VM's overhead (100 MB) comes on top of memRes.
   static void Reserve(DrmVm& vm, int32_t cpu, int32_t mem) {
      for (uint64_t h = 1; h <= 64; ++h) {
         vm._compatibleHosts.insert(h);
         vm._compatibleHostsNoHardRules.insert(h);
      }
      vm._alloc._cpu.reservation = cpu;
      vm._alloc._cpu.reservationSet = true;
      vm._alloc._mem.reservation = mem;
      vm._alloc._mem.reservationSet = true;
   }

   Ref<DrmInitPlaceGroup> Group(std::initializer_list<DrmVm*> vms) {
      Ref<DrmInitPlaceGroup> group(new DrmInitPlaceGroup());
      for (DrmVm* vm : vms) {
         Ref<DrmInitPlaceVm> entry(new DrmInitPlaceVm(vm));
         entry->_vmId = vm->GetId();
         group->AddVm(entry);
      }
      groups.push_back(group);
      return group;
   }

   int32_t Run(DrmRecommendationList& recs, DrmFaultMap& faults, int32_t level = 2) {
      return MapVm(*module, groups, level, recs, faults);
   }
};

// The host of the VM's placement in the recommendations; all ones for none.
inline uint64_t PlacedOn(const DrmRecommendationList& recs, uint64_t vmId) {
   DrmActionList placements;
   GetActionsOfType(recs, kDrmActionInitPlace, placements);
   for (const Ref<DrmActionBase>& action : placements) {
      const auto& place = static_cast<const DrmActionInitPlace&>(*action);
      if (place._vmId == vmId) {
         return place._hostId;
      }
   }
   return kDrmNoId;
}

inline std::vector<uint64_t> PlacementOrder(const DrmRecommendationList& recs) {
   DrmActionList placements;
   GetActionsOfType(recs, kDrmActionInitPlace, placements);
   std::vector<uint64_t> ids;
   for (const Ref<DrmActionBase>& action : placements) {
      ids.push_back(static_cast<const DrmActionInitPlace&>(*action)._vmId);
   }
   return ids;
}

// (VM, source, destination) of each migration.
inline std::vector<std::tuple<uint64_t, uint64_t, uint64_t>>
Migrations(const DrmRecommendationList& recs) {
   DrmActionList lumos;
   GetActionsOfType(recs, kDrmActionLumo, lumos);
   std::vector<std::tuple<uint64_t, uint64_t, uint64_t>> out;
   for (const Ref<DrmActionBase>& action : lumos) {
      const auto& lumo = static_cast<const DrmActionLumo&>(*action);
      out.emplace_back(lumo.GetVmId(), lumo.GetSourceHostId(), lumo.GetDestinationHostId());
   }
   return out;
}

// The fault types filed for the VM under "powerOnVm", on any host.
inline std::set<DrmFaultType> FaultTypes(const DrmFaultMap& faults, uint64_t vmId) {
   std::set<DrmFaultType> types;
   if (const DrmHostFaults* hosts = FindVmFaults(faults, kDrmReasonPowerOnVm, vmId)) {
      for (const auto& [host, entry] : *hosts) {
         if (entry.fault) {
            types.insert(entry.fault->GetType());
         }
      }
   }
   return types;
}

} // namespace LodarTest
