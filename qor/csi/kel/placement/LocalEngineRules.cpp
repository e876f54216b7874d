// The cluster's placement rules in the scheduler's terms: VM-VM affinity and anti-affinity of
// the batch's VMs, and soft VM-host rules as narrower preferred hosts.
#include "qor/csi/kel/placement/LocalDrmWrapperPlacementEngine.h"

#include "qor/csi/kel/placement/PlacementLogger.h"

#include <unordered_set>

namespace Csi::Placement {
namespace {

constexpr const char* kRulesTag = "LocalDrmWrapperPlacementEngine::PopulateRules";

// Returns the first group of that name as a pointer into `groups`, or null if there is none.
const ClusterGroup* FindRuleGroup(const std::vector<ClusterGroup>& groups,
                                  const std::string& name) {
   for (const ClusterGroup& group : groups) {
      if (group.name == name) {
         return &group;
      }
   }
   return nullptr;
}

} // namespace

// Applies VM-host rules at once to the preferred hosts of the batch's VMs, but collects VM-VM
// rules first and then writes them as pairwise relations. It has to run before
// InvokeLodarMultiplePasses, which saves a VM's host sets when it first changes them and rebuilds
// from that copy. Nothing happens without a cluster configuration, rules and advanced settings, or
// with all four options off.
void LocalDrmWrapperPlacementEngine::PopulateRules(Lodar::DrmDomainConfig& domain,
                                                   const HostIndex& hostIndex,
                                                   const DrmVmList& vmsAdded) {
   PlacementClusterConfig config;
   if (!environment.clusterConfig || !environment.clusterConfig(config) || config.rules.empty() ||
       !environment.advancedSettings) {
      return;
   }
   const QorRuvo::ClusterAdvancedSettings options = environment.advancedSettings();
   const bool antiAffinity = options.respectVmVmAntiAffinityRules;
   const bool affinity = options.respectVmVmAffinityRules;
   const bool hostAffine = options.respectVmHostSoftAffinityRules;
   const bool hostAntiAffine = options.respectVmHostSoftAntiAffinityRules;
   if (!antiAffinity && !affinity && !hostAffine && !hostAntiAffine) {
      return;
   }
   std::unordered_set<std::string> placedKeys;
   for (const Pelion::Ref<Lodar::DrmVm>& vm : vmsAdded) {
      placedKeys.insert(vm->_vmKey);
   }
   const std::string clusterId = environment.clusterHostId ? environment.clusterHostId() : "";
   const std::string localId = dataSource->GetLocalHostId();

   struct Record {
      std::vector<Lodar::DrmVm*> members;
      bool isAffinity;
   };
   std::vector<Record> records;
   for (const ClusterRule& rule : config.rules) {
      // A rule without an `enabled` value counts as enabled.
      if (rule.enabled.IsSet() && !*rule.enabled) {
         continue;
      }
      if ((hostAffine || hostAntiAffine) && rule.kind == ClusterRule::kVmHost) {
         // Mandatory rules are not turned into preferences; a rule without a `mandatory` value
         // counts as soft.
         if (rule.mandatory.IsSet() && *rule.mandatory) {
            continue;
         }
         const ClusterGroup* vmGroup = FindRuleGroup(config.groups, rule.vmGroupName);
         if (vmGroup == nullptr) {
            continue;
         }
         std::set<std::string> hosts;
         // Starts from all snapshot hosts, keeps those of the affine group, then takes out those
         // of the anti-affine one. With h1, h2 and h3 in the snapshot, affine {h1, h2} and
         // anti-affine {h2}, h1 remains. A group name that is not found leaves the set as it is.
         for (const auto& [key, host] : hostIndex) {
            hosts.insert(key);
         }
         const auto members = [&](const ClusterGroup& group) {
            std::set<std::string> out;
            for (const std::string& member : group.members) {
               // A member given by the cluster's host id is translated to the local host id before
               // it is compared with the snapshot's keys.
               out.insert(!clusterId.empty() && member == clusterId ? localId : member);
            }
            return out;
         };
         if (hostAffine && rule.affineHostGroupName.IsSet()) {
            if (const ClusterGroup* group =
                    FindRuleGroup(config.groups, *rule.affineHostGroupName)) {
               const std::set<std::string> keep = members(*group);
               std::erase_if(hosts, [&](const std::string& h) { return keep.count(h) == 0; });
            }
         }
         if (hostAntiAffine && rule.antiAffineHostGroupName.IsSet()) {
            if (const ClusterGroup* group =
                    FindRuleGroup(config.groups, *rule.antiAffineHostGroupName)) {
               for (const std::string& h : members(*group)) {
                  hosts.erase(h);
               }
            }
         }
         Lodar::DrmIdSet hostIds;
         for (const std::string& key : hosts) {
            auto found = hostIndex.find(key);
            if (found != hostIndex.end() && found->second->GetId() != Lodar::kDrmNoId) {
               hostIds.insert(found->second->GetId());
            }
         }
         for (const std::string& key : vmGroup->members) {
            Lodar::DrmVm* entity = placedKeys.count(key) > 0 ? domain.GetVmByKey(key) : nullptr;
            if (entity == nullptr) {
               continue;
            }
            if (entity->_ftInfo) {
               LogAt(kLogWarning, "%1 Dropping vm-host rule for FT vm %2",
                     "LocalDrmWrapperPlacementEngine::PopulateOneVmHostRule", key);
               continue;
            }
            // Only the preferred hosts shrink; the compatible ones stay, so the rule does not
            // forbid other hosts. Several rules add up, and the set can become empty.
            std::erase_if(entity->_preferredHosts,
                          [&](uint64_t id) { return hostIds.count(id) == 0; });
         }
         continue;
      }
      bool isAffinity = false;
      if (affinity && rule.kind == ClusterRule::kAffinity) {
         isAffinity = true;
      } else if (!(antiAffinity && rule.kind == ClusterRule::kAntiAffinity)) {
         continue;
      }
      Record record{{}, isAffinity};
      bool touched = false;
      for (const std::string& key : rule.vms) {
         // One batch VM is enough to keep the rule. Its other members found in the domain stay in
         // it, so a new VM is also related to VMs that are already in the snapshot.
         touched = touched || placedKeys.count(key) > 0;
         Lodar::DrmVm* entity = domain.GetVmByKey(key);
         if (entity == nullptr) {
            continue;
         }
         if (entity->_ftInfo) {
            LogAt(kLogWarning, "%1 Dropping vm-vm rule for FT vm %2", kRulesTag, key);
            continue;
         }
         record.members.push_back(entity);
      }
      if (touched) {
         records.push_back(std::move(record));
      }
   }
   if (!records.empty()) {
      LogAt(kLogVerbose, "[%1] Populating %2 vm-vm rules",
            "LocalDrmWrapperPlacementEngine::PopulateVmVmRules", records.size());
   }
   // Each ordered pair is written, so the relation is recorded on both sides: three distinct
   // members give six calls, a single member none.
   for (const Record& record : records) {
      for (Lodar::DrmVm* a : record.members) {
         for (Lodar::DrmVm* b : record.members) {
            if (a == b) {
               continue;
            }
            if (record.isAffinity) {
               a->AddAffineVm(b->GetId());
            } else {
               a->AddIncompatibleVm(b->GetId());
            }
         }
      }
   }
}

} // namespace Csi::Placement
