// The cluster snapshot of one batch: hosts, the root pool, the VMs already using capacity and
// their statistics, then the VMs to place.
#include "qor/csi/kel/placement/LocalDrmWrapperPlacementEngine.h"

#include "qor/csi/kel/placement/DrmResourceSpecs.h"
#include "qor/csi/kel/placement/PlacementLogger.h"
#include "qor/lodar/algo/drmUtil.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

namespace Csi::Placement {
namespace {

constexpr uint64_t kRootPoolId = 1000000;
constexpr uint64_t kBytesPerMb = 1048576;

// A plain cast of a value out of range could change its sign; here 3000000000 becomes 2147483647.
int32_t ClampToInt32(int64_t value) {
   return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                   std::numeric_limits<int32_t>::max()));
}

// (major << 16) + (minor << 8) + patch; a part that does not parse counts 0, a major 255.
int32_t VersionNumber(const std::string& version) {
   // sscanf stops at the first part it cannot read and leaves the rest at these defaults. "7.0.3"
   // gives 458752 + 0 + 3 = 458755, and text without a leading number gives 255 << 16 = 16711680.
   int major = 255, minor = 0, patch = 0;
   std::sscanf(version.c_str(), "%d.%d.%d", &major, &minor, &patch);
   return (major << 16) + (minor << 8) + patch;
}

} // namespace

// Translates one host into the scheduler's form under the given id. An empty reference tells
// ConstructClusterSnapshot to leave the host out, which happens for a null host, no unreserved
// memory or no version. Zero CPU does not exclude a host, as 1 MHz takes its place.
Pelion::Ref<Lodar::DrmHost>
LocalDrmWrapperPlacementEngine::ConstructOneDrmHost(const PlacementHost* host, uint64_t id) {
   constexpr const char* kTag = "DrmPE::ConstructOneDrmHost";
   if (host == nullptr) {
      LogAt(kLogError, "[%1] Host is NULL", kTag);
      return {};
   }
   if (host->unreservedMem == 0) {
      LogAt(kLogVerbose, "[%1] Skip host %2 with 0 unreserved mem", kTag, host->key);
      return {};
   }
   uint64_t cpu = host->unreservedCpu;
   if (cpu == 0) {
      LogAt(kLogWarning,
            "[%1] host %2 has 0 unreserved cpu, we will use %3 instead to satisfy LODAR algorithm "
            "requirement",
            kTag, host->key, 1);
      cpu = 1;
   }
   if (host->version.empty()) {
      LogAt(kLogWarning, "[%1] host %2 has no version info so we don't try to place VMs on it",
            kTag, host->key);
      return {};
   }
   // Bytes become whole megabytes, rounded down, so 1572864 bytes count as 1, and the result is
   // clamped to 32 bits.
   const int32_t memMb = ClampToInt32(static_cast<int64_t>(host->unreservedMem / kBytesPerMb));
   const int32_t cpuMhz = static_cast<int32_t>(static_cast<uint32_t>(cpu));
   // The per-unit figure does not go below 4000, even with less CPU free: 2500 MHz gives a total
   // of 256 * 4000 = 1024000. That product is formed in 64 bits so that a large one is clamped
   // instead of overflowing: 10000000 MHz would reach 2560000000 and is cut to 2147483647.
   const int32_t perUnitCpu = std::max<int32_t>(cpuMhz, 4000);
   Pelion::Ref<Lodar::DrmHost> drmHost(new Lodar::DrmHost(
       new Lodar::DrmMoRef(Lodar::DrmMoRefType::HostSystem, host->key), id, host->key,
       VersionNumber(host->version), 1, 256, 256, perUnitCpu, cpuMhz, memMb,
       ClampToInt32(int64_t{256} * perUnitCpu), memMb, false, 1, true, false, 0, false));
   drmHost->_attr5 = 60;
   drmHost->_vmLimit = host->maxVm.IsSet() ? *host->maxVm : 0;
   drmHost->_vcpuLimit = host->maxVCpu.IsSet() ? *host->maxVCpu : 0;

   // The host's network: ports per proxy switch, and which pNICs carry which vNICs.
   Lodar::DrmNetHost::UsageMap pnicCapacity;
   Lodar::DrmNetHost::StringMap vnicToPnic;
   size_t vnicCount = 0, switchPnicCount = 0, opaquePnicCount = 0;
   for (const auto& [pnic, info] : host->physicalNicInfoMap) {
      pnicCapacity[pnic] = info.capacity;
      for (const std::string& vnic : info.vnics) {
         vnicToPnic[vnic] = pnic;
         ++vnicCount;
      }
   }
   Pelion::Ref<Lodar::DrmNetHost> net(new Lodar::DrmNetHost(host->key, pnicCapacity, vnicToPnic));
   for (const auto& [key, info] : host->dvsSwitchInfoMap) {
      // Under the switch's UUID: a VM's configuration names its switch by it, not by the
      // host's own proxy-switch key.
      drmHost->_availPortsPerDvs[info.uuid.empty() ? key : info.uuid] = info.availablePorts;
      // The pNIC lists use the host's own switch key, unlike the port counts above. Opaque
      // networks go into the same map below, so an equal key would replace the switch's entry.
      net->_pnicLists[key] = info.pnics;
      switchPnicCount += info.pnics.size();
   }
   for (const auto& [network, pnics] : host->ploxaNetworkInfoMap) {
      net->_pnicLists[network] = pnics;
      opaquePnicCount += pnics.size();
   }
   drmHost->_netHost = net;
   LogAt(kLogVerbose,
         "[%1] host %2 has %3 proxy switches backed by %4 pnics, %5 opaque networks backed by %6 "
         "pnics, and %7 pnics used by %8 vnics.",
         "DrmPE::SetHostNetworkInfo", host->key, host->dvsSwitchInfoMap.size(), switchPnicCount,
         host->ploxaNetworkInfoMap.size(), opaquePnicCount, pnicCapacity.size(), vnicCount);
   drmHost->_flashFreeMb = host->glintFreeCapacity;
   LogAt(kLogVerbose,
         "[%1] Successfully retrieve host, hostId = %2, drmId = %3, UnreservedMem = %4MB, "
         "UnreservedCpu = %5MHz, GlintFreeCapacity = %6MB",
         kTag, host->key, id, memMb, cpu, host->glintFreeCapacity);
   return drmHost;
}

// Builds the domain that the later steps work on. Hosts come first, since the pool's capacity and
// the lookup of VMs, pending placements and reservations depend on the host index; statistics come
// last, since they need the finished domain. Returns false when no host is usable; the context's
// domain and `snapshotSources` then stay as they were, but `hostIndex` is already cleared.
bool LocalDrmWrapperPlacementEngine::ConstructClusterSnapshot(Lodar::DrmSpi& context,
                                                              uint64_t& nextDrmId,
                                                              HostIndex& hostIndex) {
   constexpr const char* kTag = "DrmPE::ConstructClusterSnapshot";
   hostIndex.clear();
   LogAt(kLogVerbose, "[%1] Start snapshotting.", kTag);
   PlacementDataSource::HostMap hostInfo;
   PlacementDataSource::VmsByHost vmsByHost;
   std::map<std::string, std::string> agentVms;
   dataSource->GetHostsAndVms(hostInfo, vmsByHost, agentVms);

   LogAt(kLogVerbose, "[%1] Retrieve hosts.", kTag);
   Lodar::DrmDomainConfig::HostSet hostSet;
   uint64_t hostId = 0;
   for (const auto& [key, host] : hostInfo) {
      if (host.state != 0 || host.inMaintenanceMode) {
         continue;
      }
      // The id advances only when a host is accepted, so accepted hosts are numbered 0, 1, 2 and
      // so on without gaps. VM ids are counted separately through `nextDrmId`.
      Pelion::Ref<Lodar::DrmHost> drmHost = ConstructOneDrmHost(&host, hostId);
      if (!drmHost) {
         LogAt(kLogVerbose, "[%1] Fail to retrieve DrmHost for %2.", kTag, key);
         continue;
      }
      hostIndex[key] = drmHost;
      hostSet.insert(drmHost);
      ++hostId;
   }
   if (hostIndex.empty()) {
      return false;
   }

   LogAt(kLogVerbose, "[%1] Retrieve RPs.", kTag);
   const std::string rootId = "resgroup-" + std::to_string(kRootPoolId);
   Pelion::Ref<Lodar::DrmMoRef> rootRef(
       new Lodar::DrmMoRef(Lodar::DrmMoRefType::ResourcePool, rootId));
   Pelion::Ref<Lodar::DrmGroup> root(new Lodar::DrmGroup(rootRef, "", kRootPoolId));
   uint64_t cpuSum = 0, memSum = 0;
   // Only accepted hosts are summed, so the root pool does not offer capacity of hosts left out.
   // Bytes are added before the conversion: two hosts with 1.5 MB each give 3 MB, not 2.
   for (const auto& [key, drmHost] : hostIndex) {
      cpuSum += hostInfo[key].unreservedCpu;
      memSum += hostInfo[key].unreservedMem;
   }
   const int64_t rootMemMb = static_cast<int64_t>(memSum / kBytesPerMb);
   root->_alloc = Lodar::DrmAlloc(MakeResourceConfigSpec(static_cast<int64_t>(cpuSum),
                                                         static_cast<int64_t>(cpuSum), false,
                                                         rootMemMb, rootMemMb, false),
                                  false, ~uint64_t{0});
   LogAt(kLogVerbose, "[%1] Pool for root: UnreservedCpu = %2Mhz, UnreservedMem = %3Mb",
         "DrmPE::RetrieveDrmResourcePools", cpuSum, rootMemMb);
   std::map<std::string, Pelion::Ref<Lodar::DrmGroup>> poolMap{{rootRef->ToString(), root}};

   Lodar::DrmDomainConfig::VmSet vmSet;
   for (const auto& [key, drmHost] : hostIndex) {
      auto vms = vmsByHost.find(key);
      if (vms != vmsByHost.end()) {
         RetrieveDrmVmOnHost(vms->second, hostInfo[key], kRootPoolId, hostIndex, agentVms, vmSet,
                             nextDrmId);
      }
   }
   VmIndex vmIndex;
   RecordRepository::HostAndKindMap pending;
   dataSource->GetPendingPlacementExecution(pending);
   RetrieveDrmVmsWithPendingPlacementOrReservation(true, pending, hostInfo, hostIndex, vmIndex,
                                                   vmSet, nextDrmId);
   // Both the provider and the steps it returns may be missing, and then no reservations are
   // added. Reservations take the same path as pending placements, into the same `vmIndex` and
   // `vmSet`, with the flag telling them apart.
   if (EngineReservationSteps* steps =
           environment.reservations ? environment.reservations() : nullptr) {
      EngineReservationSteps::ReservationMap reservations;
      steps->GetReservations(reservations);
      const PendingItems reserved(reservations.begin(), reservations.end());
      RetrieveDrmVmsWithPendingPlacementOrReservation(false, reserved, hostInfo, hostIndex, vmIndex,
                                                      vmSet, nextDrmId);
   }

   const uint64_t now = Lodar::DrmGetCurrentTime();
   // The model's references have no cluster type; only the id "cluster" is read.
   Pelion::Ref<Lodar::DrmDomainConfig> domain(new Lodar::DrmDomainConfig(
       now, std::move(hostSet), std::move(vmSet), poolMap, 3, 3,
       new Lodar::DrmMoRef(Lodar::DrmMoRefType::ResourcePool, "cluster")));
   domain->_rootGroup = root;
   context._domain = domain;
   // The sets are read through the domain because the local ones were moved into it. VMs to place
   // get no statistics here, as AddToBePlacedVmsToSnapshot adds them to the finished domain.
   FillSnapshotStats(domain->_hosts, domain->_vms, now, *context._statsCache, *domain);
   // The source data is swapped in only once the snapshot is complete, so the locals must not be
   // read after this point.
   snapshotSources.hosts.swap(hostInfo);
   snapshotSources.vmsByHost.swap(vmsByHost);
   snapshotSources.agentVms.swap(agentVms);
   snapshotSources.vmIndex.swap(vmIndex);
   return true;
}

// Gives hosts and VMs one sample per statistic at `now`, made from capacities, configured sizes
// and constants, and marks them current. It also attaches the VMs to their group, and at the end
// passes the ids of both sets to SelectObjectsWithStats.
void LocalDrmWrapperPlacementEngine::FillSnapshotStats(
    const Lodar::DrmDomainConfig::HostSet& hostSet, const Lodar::DrmDomainConfig::VmSet& vmSet,
    uint64_t now, Lodar::DrmDomainStats& stats, Lodar::DrmDomainConfig& domain) {
   std::set<uint64_t> hostIds, vmIds;
   for (const Pelion::Ref<Lodar::DrmHost>& host : hostSet) {
      stats.AddHostSample(host->GetId(), 0, now, static_cast<float>(host->_capacity[0]));
      stats.AddHostSample(host->GetId(), 1, now, static_cast<float>(host->_capacity[1]));
      stats.AddHostSample(host->GetId(), 2, now, 300.0f);
      Pelion::Ref<Lodar::DrmHostStats> marked;
      stats.GetOrCreateHostStats(host->GetId(), marked);
      marked->_current = true;
      // Both sets are filled in id order, so each id goes at the end.
      hostIds.insert(hostIds.end(), host->GetId());
   }
   QorRuvo::ClusterAdvancedSettings advanced;
   dataSource->GetClusterAdvancedSettings(advanced);
   for (const Pelion::Ref<Lodar::DrmVm>& vm : vmSet) {
      // The CPU figure is assumed, not measured: the vCPU count times the configured MHz, so 4
      // vCPUs at a setting of 500 count as 2000.
      const float cpu =
          static_cast<float>(vm->_numVcpus) * static_cast<float>(advanced.placementFakeVmCpuMhz);
      const float mem = static_cast<float>(vm->_memSizeMb);
      const float effective = static_cast<float>(vm->GetEffectiveValue());
      const uint64_t id = vm->GetId();
      Pelion::Ref<Lodar::DrmVmStats> vmStats;
      stats.GetOrCreateVmStats(id, vmStats);
      // Statistics past the sampled ones are plain values.
      const auto put = [&](int32_t index, float value) {
         if (index >= Lodar::DrmVmStats::kNumStats) {
            vmStats->SetValue(index, value);
         } else {
            vmStats->AddSample(index, {now, value}, false);
         }
      };
      for (int32_t index : {0, 1, 14}) {
         put(index, cpu);
      }
      put(20, effective);
      put(4, mem);
      put(19, mem);
      put(11, 1.0f);
      for (int32_t index : {5, 12, 13, 15, 16, 17, 21, 22}) {
         put(index, 0.0f);
      }
      vmStats->_current = true;
      vmIds.insert(vmIds.end(), id);
      domain.AttachToGroup(vm.Get());
   }
   domain.SelectObjectsWithStats(vmIds, hostIds);
}

// Fills `out` from one query for the whole list, keeping only hosts in the snapshot. A VM missing
// from the answer gets no entry, while one whose hosts are all outside the snapshot gets an empty
// set. `out` is cleared first, so a caller that wants to extend an existing map needs a separate
// one.
void LocalDrmWrapperPlacementEngine::RetrieveCompatibleHosts(const VmList& vms,
                                                             const HostIndex& hostIndex,
                                                             bool restart, HostSets& out) {
   out.clear();
   std::set<std::string> names;
   for (const PlacementVm& vm : vms) {
      names.insert(vm.key);
   }
   PlacementDataSource::CompatMap compat;
   dataSource->GetCompatMap(names, restart, compat);
   for (const PlacementVm& vm : vms) {
      auto found = compat.find(vm.key);
      if (found == compat.end()) {
         continue;
      }
      std::set<std::string>& hosts = out[vm.key];
      for (const std::string& host : found->second) {
         if (hostIndex.count(host) > 0) {
            // Lists mostly come sorted: the end is tried first.
            hosts.insert(hosts.end(), host);
         }
      }
   }
}

// Builds the VM to place for a secondary's request, which arrives under the primary's key: a
// powered-off copy of the primary that carries the partner's key and points back to the primary.
// Its hosts go into `candidateHosts` under the partner's key, where the caller looks them up. On
// false the refusal is already in `notPlaced`.
bool LocalDrmWrapperPlacementEngine::PrepareSecondaryVmObject(
    const std::string& type, const VmTypes& vmTypes, const HostIndex& hostIndex,
    const PlacementVm& vm, NotPlacedList& notPlaced, HostSets& candidateHosts,
    PlacementVm& secondary) {
   constexpr const char* kTag = "DrmPE::PrepareSecondaryVmObject";
   const std::string partner = vm.ftPartnerKey.IsSet() ? *vm.ftPartnerKey : std::string();
   // A partner with its own request in the batch would otherwise be entered twice, once for each
   // request.
   if (vmTypes.count(partner) > 0) {
      LogAt(kLogWarning,
            "[%1] Invalid %2 request for %3 because its secondary has VmFailover request", kTag,
            type, vm.key);
      AddNotPlacedVmInfo(vm.key, kInvalidRequest, type, NewPlacementFault(kInvalidStateFault).Get(),
                         notPlaced);
      return false;
   }
   secondary = vm;
   secondary.ftRole = PlacementVm::kFtSecondary;
   secondary.powerState = PlacementVm::kPoweredOff;
   secondary.ftPartnerKey = vm.key;
   secondary.key = partner;
   HostSets lumo;
   // The primary's compatible hosts are fetched into a scratch map, since the call clears its
   // output and would wipe the lists of the whole batch. Hosts from `perHostIds` are added on top.
   RetrieveCompatibleHosts({vm}, hostIndex, false, lumo);
   std::set<std::string>& hosts = candidateHosts[partner];
   hosts = lumo[vm.key];
   for (const auto& [host, id] : vm.perHostIds) {
      hosts.insert(host);
   }
   LogAt(kLogVerbose, "[%1] Use secondary Vm %2 to create DrmVm to be placed", kTag, partner);
   return true;
}

// Turns requests into scheduler VMs, adds them to the domain and lists them in `vmsAdded` for the
// passes. A request that cannot be turned into a VM is skipped and the others go on. The domain
// must already exist, and `vmTypes` must hold the key of each VM, as `at` throws std::out_of_range
// otherwise.
void LocalDrmWrapperPlacementEngine::AddToBePlacedVmsToSnapshot(
    Lodar::DrmSpi& context, const VmList& toPowerOn, const VmTypes& vmTypes,
    const HostIndex& hostIndex, const AgentVmFlags& agentVmFlags, uint64_t& nextDrmId,
    NotPlacedList& notPlaced, DrmVmList& vmsAdded) {
   constexpr const char* kTag = "DrmPE::AddToBePlacedVmsToSnapshot";
   vmsAdded.clear();
   HostSets candidateHosts;
   RetrieveCompatibleHosts(toPowerOn, hostIndex, true, candidateHosts);
   Lodar::DrmDomainConfig& domain = *context._domain;
   EngineReservationSteps* steps = environment.reservations ? environment.reservations() : nullptr;
   for (const PlacementVm& v : toPowerOn) {
      const std::string& type = vmTypes.at(v.key);
      // `v` is the VM as requested, `x` the one to be placed. For a secondary their keys differ,
      // so hosts are looked up by `x.key`, while types, flags and reports use `v.key`.
      PlacementVm x = v;
      const bool secondaryType = type == "FtRestartSecondary" || type == "FtReserveSecondary";
      if (secondaryType &&
          !PrepareSecondaryVmObject(type, vmTypes, hostIndex, v, notPlaced, candidateHosts, x)) {
         continue;
      }
      // The requested VM itself is placed, but with the hosts of the secondary that
      // ProcessFtReserveFailover fills in. They replace the list found earlier instead of
      // extending it.
      if (type == "FtReserveFailover") {
         PlacementVm secondary;
         if (steps == nullptr ||
             !steps->ProcessFtReserveFailover(vmTypes, v, notPlaced, secondary)) {
            continue;
         }
         HostSets lumo;
         RetrieveCompatibleHosts({secondary}, hostIndex, false, lumo);
         std::set<std::string>& hosts = candidateHosts[v.key];
         hosts = lumo[secondary.key];
         for (const auto& [host, id] : secondary.perHostIds) {
            hosts.insert(host);
         }
      }
      // For these types a running VM is entered as powered off; only the copy changes, not the
      // request.
      if (x.powerState == PlacementVm::kPoweredOn &&
          (type == "VmReservation" || type == "FtReserveFailover")) {
         x.powerState = PlacementVm::kPoweredOff;
      }
      auto flag = agentVmFlags.find(v.key);
      Pelion::Ref<Lodar::DrmVm> drmVm =
          ConstructOneDrmVm(kToPlace, x, nullptr, nextDrmId, hostIndex, candidateHosts[x.key],
                            kRootPoolId, flag != agentVmFlags.end() && flag->second);
      if (!drmVm) {
         LogAt(kLogError, "[%1] Cannot create DrmVm for Vm %2, skipped", kTag, v.key);
         AddNotPlacedVmInfo(v.key, kVmCannotPlace, type,
                            NewPlacementFault(kInvalidStateFault).Get(), notPlaced);
         continue;
      }
      // Links the secondary to its primary's id, which GetVmKeyForResult needs to report under the
      // requested key. kDrmNoId is entered when the primary is not in the domain. This relies on
      // ConstructOneDrmVm having set `_ftInfo` for a secondary.
      if (secondaryType) {
         Lodar::DrmVm* primary = domain.GetVmByKey(v.key);
         drmVm->_ftInfo->_enabledVmsInGroup.insert(primary != nullptr ? primary->GetId()
                                                                      : Lodar::kDrmNoId);
      }
      // Runs before AddVm, while the domain does not yet hold this VM, so it cannot turn up as its
      // own duplicate.
      if (steps != nullptr) {
         steps->ResolveDuplicateVmNameForReservation(type, *drmVm, domain);
      }
      domain.AddVm(drmVm);
      domain.AttachToGroup(drmVm.Get());
      vmsAdded.push_back(drmVm);
      // Advanced only after a VM was added, so a failed request uses up no id.
      ++nextDrmId;
   }
}

} // namespace Csi::Placement
