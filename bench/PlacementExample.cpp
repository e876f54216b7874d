// Places the VMs of a failed host on a generated 8-host, 200-VM cluster and prints the
// recommendations, the faults of the VMs that did not fit and the time taken.
#include "bench/PlacementGenerator.h"

#include "pelion/core/Clock.h"
#include "qor/lodar/algo/drmAction.h"
#include "qor/lodar/algo/drmMapVm.h"
#include "qor/lodar/algo/drmReason.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

using namespace Lodar;

// Generates one cluster, runs MapVm on it once and prints what came back. The recommendations and
// faults are filled by that call and then walked in turn, with ids turned into names through the
// cluster's domain. Look-ups that find nothing fall back to the bare id, so printing goes on for
// an object the domain does not hold.
std::string HostName(const DrmDomainConfig& domain, uint64_t id) {
   const DrmHost* host = domain.GetHost(id);
   return host != nullptr ? host->GetName() : "host " + std::to_string(id);
}

// The generator names VMs with a hyphen, as in "vm-1008", so "vm 1008" with a space shows that the
// domain had no such VM.
std::string VmName(const DrmDomainConfig& domain, uint64_t id) {
   const DrmVm* vm = domain.GetVm(id);
   return vm != nullptr ? vm->GetName() : "vm " + std::to_string(id);
}

// The _type tag alone picks the static_cast, so it must agree with the object's real class; other
// types print only their number.
void PrintAction(const DrmDomainConfig& domain, const DrmActionBase& action) {
   switch (action._type) {
   case kDrmActionPower: {
      const auto& power = static_cast<const DrmActionPower&>(action);
      std::printf("  power %s %s\n", power._powerOn ? "on" : "off",
                  HostName(domain, power._hostId).c_str());
      break;
   }
   case kDrmActionLumo: {
      const auto& lumo = static_cast<const DrmActionLumo&>(action);
      std::printf("  migrate %s from %s to %s\n", VmName(domain, lumo.GetVmId()).c_str(),
                  HostName(domain, lumo.GetSourceHostId()).c_str(),
                  HostName(domain, lumo.GetDestinationHostId()).c_str());
      break;
   }
   case kDrmActionInitPlace: {
      const auto& place = static_cast<const DrmActionInitPlace&>(action);
      std::printf("  power on %s on %s\n", VmName(domain, place._vmId).c_str(),
                  HostName(domain, place._hostId).c_str());
      break;
   }
   default:
      std::printf("  action of type %d\n", action._type);
      break;
   }
}

} // namespace

int main() {
   // Of the 200 VMs on 8 hosts, those at positions 0, 8, 16 up to 192 were on host 1, which gives
   // 25 to place.
   const std::unique_ptr<KelBench::PlacementCluster> cluster =
       KelBench::GeneratePlacementCluster(8, 200);
   // Borrowed from the cluster, which has to outlive every use of this reference.
   const DrmDomainConfig& domain = *cluster->domain;
   std::printf("Cluster: %zu hosts left, %zu VMs; host-1 failed, %zu of its VMs to place\n",
               domain._hosts.size(), domain._vms.size(), cluster->groups.size());

   DrmRecommendationList recommendations;
   DrmFaultMap faults;
   // The clock is read right around MapVm, so neither generation nor printing counts.
   const uint64_t start = Pelion::System::GetMonotonicTime();
   const int32_t result = MapVm(*cluster->module, cluster->groups, 2, recommendations, faults);
   const uint64_t elapsed = Pelion::System::GetMonotonicTime() - start;

   std::printf("MapVm result %d\n", result);
   int n = 0;
   for (const Pelion::Ref<DrmRecommendation>& rec : recommendations) {
      std::printf("Recommendation %d (%zu actions, in order):\n", ++n, rec->_actions.size());
      for (const Pelion::Ref<DrmActionBase>& action : rec->_actions) {
         PrintAction(domain, *action);
      }
   }
   std::printf("Faults of the VMs that did not fit:\n");
   // Faults are keyed by reason, then VM, then host; only the power-on reason is printed.
   const auto reason = faults.find(kDrmReasonPowerOnVm);
   size_t unplaced = 0;
   if (reason != faults.end()) {
      for (const auto& [vmId, hosts] : reason->second) {
         ++unplaced;
         std::printf("  %s:", VmName(domain, vmId).c_str());
         for (const auto& [hostId, entry] : hosts) {
            // An entry under kDrmNoId belongs to no single host, so its " on <host>" part is left
            // out.
            std::printf(" %s%s%s", entry.fault ? entry.fault->ToString().c_str() : "(none)",
                        hostId == kDrmNoId ? "" : " on ",
                        hostId == kDrmNoId ? "" : HostName(domain, hostId).c_str());
         }
         std::printf("\n");
      }
   }
   if (unplaced == 0) {
      std::printf("  none\n");
   }
   // The clock counts microseconds, so 2500 prints as 2.500 ms.
   std::printf("Time taken: %.3f ms\n", static_cast<double>(elapsed) / 1000.0);
   return result == 6 ? 1 : 0;
}
