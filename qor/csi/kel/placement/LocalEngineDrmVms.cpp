// Scheduler VMs of the snapshot: one inventory VM as one scheduler VM, the running and pending
// VMs of the hosts, and the algorithm's faults as not-placed reports.
#include "qor/csi/kel/placement/LocalDrmWrapperPlacementEngine.h"

#include "qor/csi/kel/placement/DrmResourceSpecs.h"
#include "qor/csi/kel/placement/PlacementLogger.h"
#include "qor/csi/kel/placement/PlacementTypes.h"
#include "qor/lodar/algo/drmReason.h"

#include <charconv>
#include <iterator>
#include <memory>

namespace Csi::Placement {

namespace {

// Overheads and a host's free memory come in bytes, VM reservations in MB. Everything is brought
// to MB before it is added up.
constexpr int64_t kBytesPerMbForVm = 1048576;
// Parent given to VMs that are modelled only from a pending placement or a reservation; running
// VMs get the parent their caller passes.
constexpr uint64_t kRootPoolIdForVms = 1000000;

// The configuration every new scheduler VM starts from, built once.
const Lodar::DrmResourceConfigSpec& DefaultVmSpec() {
   // Every caller shares this one constant object. What differs between VMs goes into the
   // allocation that ConstructOneDrmVm sets.
   static const Lodar::DrmResourceConfigSpec spec =
       MakeResourceConfigSpec(0, -1, true, 0, -1, true);
   return spec;
}

// A running VM's own allocation is the same for all of them: no reservations, 16 MB.
const Lodar::DrmAlloc& RunningVmAlloc() {
   static const Lodar::DrmAlloc alloc(MakeResourceConfigSpec(0, -1, false, 0, 16, false), false,
                                      ~uint64_t{0});
   return alloc;
}

// Gives a VM its initial host. Any kind but kToPlace needs a non-null host that is in hostIndex,
// since at() throws for an unknown key; kToPlace needs at least one host in the index.
uint64_t PickHostIdForVm(int32_t kind, const PlacementHost* host, uint64_t seed,
                         const LocalDrmWrapperPlacementEngine::HostIndex& hostIndex) {
   if (kind != LocalDrmWrapperPlacementEngine::kToPlace) {
      return hostIndex.at(host->key)->GetId();
   }
   auto at = hostIndex.begin();
   // The scheduler id spreads the VMs to place over the hosts: with three hosts, id 2000000 leaves
   // remainder 2 and takes the third, id 2000001 takes the first.
   std::advance(at, static_cast<std::ptrdiff_t>(seed % hostIndex.size()));
   return at->second->GetId();
}

// The VM's vNIC reservations: a VM to place carries them under "notValid", a running one under
// its id on its host, by which the host's network model knows what it already holds.
void SetVmNetworkInfo(const PlacementVm& vm, const PlacementHost* host, Lodar::DrmVm& drmVm) {
   // The shared pointer is copied, so the map stays alive for the whole loop below.
   const std::shared_ptr<const std::map<std::string, PlacementVm::Vnic>> vnics = vm.vnics;
   if (!vnics || vnics->empty()) {
      return;
   }
   std::string onHostMoId = "notValid";
   // Pending and reserved VMs come here marked as powered on, so they too are looked up by their
   // id on the host. Without such an id the VM stays in the snapshot but carries no vNIC
   // reservations.
   if (vm.powerState == PlacementVm::kPoweredOn) {
      if (host == nullptr) {
         LogAt(kLogInfo, "Vm %1 is powered on so skipping Drm construction", vm.key);
         return;
      }
      auto id = vm.perHostIds.find(host->key);
      if (id == vm.perHostIds.end()) {
         LogAt(kLogError,
               "Vm %1 is on host %2 but master does not know the moId. Must ignore vm nic "
               "reservation",
               vm.key, host->key);
         return;
      }
      onHostMoId = id->second;
   }
   Pelion::Ref<Lodar::DrmNetVm> net(new Lodar::DrmNetVm(onHostMoId, false));
   for (const auto& [key, vnic] : *vnics) {
      // Only vNICs that reserve bandwidth matter here. If none does, the VM gets no network object
      // at all.
      if (vnic.reservation == 0) {
         continue;
      }
      const bool opaque = vnic.kind == 1;
      const std::string name = opaque ? std::string("Ploxa") : vnic.network;
      // The host keeps the pNICs of a proxy switch under its key, of an opaque network under
      // the network's id.
      const std::string pnicListKey = vnic.network;
      // The map key is the device key as text, so "4000" becomes 4000. Text that does not start
      // with a number leaves the 0 in place.
      int32_t deviceKey = 0;
      std::from_chars(key.data(), key.data() + key.size(), deviceKey);
      net->AddVnic(deviceKey, vnic.reservation,
                   opaque ? Lodar::kDrmSwitchPloxa : Lodar::kDrmSwitchDvs, {}, name, pnicListKey);
   }
   if (!net->_vnics.empty()) {
      LogAt(kLogVerbose, "vm %1 onHostMoId %2 has %3 vnics with a reservation", vm.key,
            onHostMoId == "notValid" ? std::string("n/a") : onHostMoId, net->_vnics.size());
      drmVm._netVm = net;
   }
}

} // namespace

// Turns one inventory VM into one scheduler VM in one of four roles. A running VM sits on its host
// and claims nothing, a pending or reserved one sits on its host and claims its resources, and one
// to place claims them too but has no host yet. The result is null for a VM that should be running
// and is not, so callers must test it.
Pelion::Ref<Lodar::DrmVm> LocalDrmWrapperPlacementEngine::ConstructOneDrmVm(
    int32_t kind, const PlacementVm& vm, const PlacementHost* host, uint64_t drmId,
    const HostIndex& hostIndex, const std::set<std::string>& compatHosts, uint64_t parentId,
    bool flag) {
   constexpr const char* kTag = "DrmPE::ConstructOneDrmVm";
   if (kind != kToPlace && vm.powerState != PlacementVm::kPoweredOn) {
      LogAt(kLogVerbose, "[%1] VM %2 isn't ToPlace nor powered on", kTag, vm.key);
      return {};
   }
   // A VM already running on its host is modelled with zero reservations and zero overhead. The
   // other kinds bring their full demand.
   const bool takesResources = kind != kPoweredOnOnHost;
   const int64_t cpuRes = takesResources ? vm.cpuReservation : 0;
   const int64_t memRes = takesResources ? vm.memReservation : 0;
   // Whole MB, rounded down: an overhead of 1572864 bytes counts as 1, and anything below 1048576
   // bytes as 0.
   const int64_t overheadMb = takesResources ? vm.memOverhead / kBytesPerMbForVm : 0;
   const uint64_t initialHost = PickHostIdForVm(kind, host, drmId, hostIndex);

   Pelion::Ref<Lodar::DrmVm> drmVm(new Lodar::DrmVm(
       drmId, new Lodar::DrmMoRef(Lodar::DrmMoRefType::VirtualMachine, vm.key), vm.key,
       DefaultVmSpec(), kind == kToPlace ? Lodar::kDrmPoweringOn : Lodar::kDrmPoweredOn, flag,
       initialHost));
   drmVm->_vmKey = vm.key;
   drmVm->_parentId = parentId;
   // A VM to place belongs to no host until the algorithm picks one. The initial host given to the
   // constructor above is only a starting value.
   drmVm->_hostId = kind == kToPlace ? Lodar::kDrmNoId : initialHost;

   // Size and networks; a running VM is modelled with 16 MB.
   const int32_t memSize = kind != kPoweredOnOnHost && vm.memReservation > 0
                               ? static_cast<int32_t>(vm.memReservation)
                               : 16;
   // An unset vCPU count is taken as 1.
   drmVm->_numVcpus = vm.numVcpus.IsSet() ? *vm.numVcpus : 1;
   drmVm->SetMemSize(memSize);
   if (vm.networks) {
      for (const std::string& name : *vm.networks) {
         bool counted = false;
         // Networks with the same name share one entry that counts ports. The names A, B, A give A
         // with two ports and B with one.
         for (Lodar::DrmVmNetwork& network : drmVm->_networks) {
            if (network._value == 0 && network._switchKey == name) {
               ++network._numPorts;
               counted = true;
               break;
            }
         }
         if (!counted) {
            drmVm->_networks.push_back({0, name, "", 1});
         }
      }
   }
   if (vm.ftRole == PlacementVm::kFtPrimary || vm.ftRole == PlacementVm::kFtSecondary) {
      Pelion::Ref<Lodar::DrmVmFtInfo> ft(new Lodar::DrmVmFtInfo());
      ft->_isPrimary = vm.ftRole == PlacementVm::kFtPrimary;
      // An unknown answer is logged but does not stop the VM. The line below then treats it like a
      // plain no, because only kYes clears the flag.
      if (vm.cptFt == PlacementVm::kUnknown) {
         LogAt(kLogError, "Unable to determine if VM [%1] is a CPT-FT VM or not.", vm.key);
      }
      ft->_isRr = vm.cptFt != PlacementVm::kYes;
      drmVm->_ftInfo = ft;
   }

   // Own allocation, and the same overhead predicted on every host.
   const Lodar::DrmAlloc alloc =
       kind == kPoweredOnOnHost
           ? RunningVmAlloc()
           : Lodar::DrmAlloc(MakeResourceConfigSpec(cpuRes, -1, false, memRes, memSize, false),
                             false, ~uint64_t{0});
   // Both fields start out equal for a new VM.
   drmVm->_alloc = alloc;
   drmVm->_origAlloc = alloc;
   drmVm->_memOverheadMb = static_cast<int32_t>(overheadMb);
   // A prediction of 0 MB reads the same as the VM's own overhead of 0, so VMs without one
   // (all running VMs) carry no table: 64 entries for each of thousands of VMs are not free.
   if (overheadMb != 0) {
      for (const auto& [key, drmHost] : hostIndex) {
         drmVm->SetPredictedOverhead(drmHost->GetMoRef()->GetIdString(),
                                     static_cast<uint64_t>(overheadMb * kBytesPerMbForVm));
      }
   }
   drmVm->_flashReservationMb = vm.glintReservation;
   SetVmNetworkInfo(vm, host, *drmVm);

   if (kind == kToPlace) {
      // Host ids follow the order of the host keys, so each id mostly goes at the end; the
      // other two sets hold the same ids.
      for (const std::string& key : compatHosts) {
         auto found = hostIndex.find(key);
         // A compatible host that is not in the snapshot is dropped without a message. If none is
         // left, the set stays empty and the VM goes on with no compatible host.
         if (found != hostIndex.end()) {
            drmVm->_compatibleHosts.insert(drmVm->_compatibleHosts.end(), found->second->GetId());
         }
      }
      drmVm->_compatibleHostsNoHardRules = drmVm->_compatibleHosts;
      drmVm->_preferredHosts = drmVm->_compatibleHosts;
   }
   if (kind == kToPlace) {
      // The level is tested first so that the long text is not put together for every VM when
      // nobody will read it.
      if (Ostra::LogEnabled(GetPlacementLogger(), kLogVerbose)) {
         const std::string description =
             "vmId=" + vm.key + " drmId=" + std::to_string(drmId) +
             " numCompatHost=" + std::to_string(drmVm->_compatibleHosts.size()) +
             " onHost=" + std::to_string(initialHost) +
             " vmState=" + std::to_string(drmVm->_powerState) +
             " type=" + std::to_string(vm.ftRole) + " cpuRes=" + std::to_string(cpuRes) +
             " memRes=" + std::to_string(memRes) + " overhead=" + std::to_string(overheadMb) +
             " GlintRes=" + std::to_string(vm.glintReservation);
         LogAt(kLogVerbose, "[%1] drmVm %2 ", kTag, description);
      }
   } else {
      // The sets of a new VM are empty.
      drmVm->_compatibleHosts.insert(initialHost);
      drmVm->_compatibleHostsNoHardRules.insert(initialHost);
      drmVm->_preferredHosts.insert(initialHost);
   }
   return drmVm;
}

// Adds the powered-on VMs of one host to the snapshot. The id counter belongs to the caller and
// runs on from host to host, which keeps ids unique and rising.
void LocalDrmWrapperPlacementEngine::RetrieveDrmVmOnHost(
    const VmList& vms, const PlacementHost& host, uint64_t parentId, const HostIndex& hostIndex,
    const std::map<std::string, std::string>& agentVms, Lodar::DrmDomainConfig::VmSet& vmSet,
    uint64_t& nextDrmId) {
   int32_t count = 0;
   for (const PlacementVm& vm : vms) {
      if (vm.powerState != PlacementVm::kPoweredOn) {
         continue;
      }
      // The empty set stands for the compatible hosts, which are read only for VMs to place. The
      // last argument marks agent VMs.
      Pelion::Ref<Lodar::DrmVm> drmVm =
          ConstructOneDrmVm(kPoweredOnOnHost, vm, &host, nextDrmId, hostIndex, {}, parentId,
                            agentVms.count(vm.key) > 0);
      if (drmVm) {
         // Ids only grow: the new VM goes at the end of the set.
         vmSet.insert(vmSet.end(), drmVm);
         // An id is used up only by a VM that was really built.
         ++nextDrmId;
         ++count;
      }
   }
   LogAt(kLogVerbose, "[%1] Retrieved %2 powered-on Vms for Host %3", "DrmPE::RetrieveDrmVmOnHost",
         count, host.key);
}

// Adds VMs that are not running yet but already have a claim on a host, so that the algorithm does
// not give the same room away twice. Each item names a host and a request type. Items whose host
// or VM is gone, that the snapshot already covers, or that do not fit on their host are skipped.
void LocalDrmWrapperPlacementEngine::RetrieveDrmVmsWithPendingPlacementOrReservation(
    bool isPending, const PendingItems& items, const PlacementDataSource::HostMap& hostInfo,
    const HostIndex& hostIndex, VmIndex& vmIndex, Lodar::DrmDomainConfig::VmSet& vmSet,
    uint64_t& nextDrmId) {
   constexpr const char* kTag = "DrmPE::RetrieveDrmVmsWithPendingPlacementOrReservation";
   if (items.empty()) {
      return;
   }
   // The snapshot's VMs by key are needed only to check such items against: most batches have
   // none, and thousands of keys are not free to index.
   if (vmIndex.empty()) {
      // An index that arrives filled is used as it is. It must then cover all VMs of vmSet, or one
      // of them could be added twice.
      vmIndex.reserve(vmSet.size());
      for (const Pelion::Ref<Lodar::DrmVm>& vm : vmSet) {
         vmIndex[vm->_vmKey] = vm;
      }
   }
   const char* word = isPending ? "placement" : "reservation";
   std::map<std::string, int64_t> availCpu, availMem;
   for (const auto& [key, item] : items) {
      const std::string& hostKey = item.first;
      // Also protects the lookups further down, which throw for a host key they do not know.
      if (hostIndex.count(hostKey) == 0) {
         LogAt(kLogVerbose, "[%1] pending %2 of Vm %3 on dead host %4, skip", kTag, word, key,
               hostKey);
         continue;
      }
      PlacementVm vm;
      bool isAgent = false;
      if (!dataSource->FindVm(key, vm, isAgent)) {
         LogAt(kLogVerbose, "[%1] Vm %2 is not in inventory, skip", kTag, key);
         continue;
      }
      // Such an item is filed under the primary's key but stands for its secondary. The primary is
      // normally in the snapshot, so the plain test by key below would wrongly drop the item.
      if (item.second == kFtRestartSecondary) {
         const bool partnerRunning = vm.ftPartnerKey.IsSet() && vmIndex.count(*vm.ftPartnerKey) > 0;
         // The VM must be a primary with a known partner. If that partner is in the snapshot, a
         // pending item is dropped, while a reservation goes on only when the pair's state is
         // kFtRunning.
         const bool goesOn =
             vm.ftRole == PlacementVm::kFtPrimary && vm.ftPartnerKey.IsSet() &&
             (!partnerRunning || (!isPending && vm.ftState == PlacementVm::kFtRunning));
         if (!goesOn) {
            LogAt(kLogVerbose,
                  "[%1] Vm %2 has FtRestartSecondary %3, but either the Vm has invalid Ft info., "
                  "or the secondary is already running, skip",
                  kTag, key, isPending ? "pending" : "reserved");
            continue;
         }
         // From here on the primary's record stands in for the secondary: same sizes and
         // reservations, the partner's key.
         vm.key = *vm.ftPartnerKey;
      } else if (vmIndex.count(key) > 0) {
         // A VM that is in the snapshot under its own key is skipped in every case; the branches
         // differ only in what they log.
         if (isPending) {
            LogAt(kLogVerbose, "[%1] pending placement of Vm %2 that is in the snapshot, skip",
                  kTag, key);
         } else if (vm.powerState != PlacementVm::kPoweredOn) {
            LogAt(kLogVerbose,
                  "[%1] Reservation of Vm %2 that is in the snapshot and not running, skip", kTag,
                  key);
         }
         continue;
      }
      const PlacementHost& host = hostInfo.at(hostKey);
      // A host's free room is read once, at its first item, and then shared by all its items in
      // this call.
      if (availCpu.count(hostKey) == 0) {
         availCpu[hostKey] = static_cast<int64_t>(host.unreservedCpu);
         availMem[hostKey] = static_cast<int64_t>(host.unreservedMem / kBytesPerMbForVm);
      }
      // With 8192 MB free, a VM that reserves 2048 MB and has 104857600 bytes of overhead takes
      // 2148 MB and leaves 6044.
      availCpu[hostKey] -= vm.cpuReservation;
      availMem[hostKey] -= vm.memReservation + vm.memOverhead / kBytesPerMbForVm;
      if (availCpu[hostKey] < 0 || availMem[hostKey] < 0) {
         continue;
      }
      // ConstructOneDrmVm returns null for a VM of these kinds that is not powered on, and
      // SetVmNetworkInfo looks up the id on the host only for a powered-on one. The record is a
      // local copy, so the change stays here.
      vm.powerState = PlacementVm::kPoweredOn;
      vm.SetHost(hostKey);
      Pelion::Ref<Lodar::DrmVm> drmVm =
          ConstructOneDrmVm(isPending ? kPending : kReserved, vm, &host, nextDrmId, hostIndex, {},
                            kRootPoolIdForVms, false);
      if (!drmVm) {
         continue;
      }
      // Keeps the index in step with the set, so that later items, and a later call with the same
      // index, see this VM.
      vmIndex[vm.key] = drmVm;
      vmSet.insert(vmSet.end(), drmVm);
      ++nextDrmId;
      LogAt(kLogVerbose, "[%1] Pending %2 Vm %3 added as running", kTag, word, vm.key);
   }
   for (const auto& [host, cpu] : availCpu) {
      LogAt(kLogVerbose, "[%1] Effective available Cpu for host %2 is %3", kTag, host, cpu);
   }
   for (const auto& [host, mem] : availMem) {
      LogAt(kLogVerbose, "[%1] Effective available Mem for host %2 is %3Mb", kTag, host, mem);
   }
}

// Turns the algorithm's faults into one not-placed report per VM. A VM may have a fault for each
// host, but a report has room for one, so the most telling is picked.
void LocalDrmWrapperPlacementEngine::HandleLodarFault(const Lodar::DrmFaultMap& faults,
                                                      const DrmVmList& vms, Lodar::DrmSpi& context,
                                                      const VmTypes& vmTypes,
                                                      NotPlacedList& unplaced) {
   constexpr const char* kTag = "DrmPE::HandleLodarFault";
   if (faults.empty()) {
      return;
   }
   Lodar::LogFaults(faults, -1, *context._domain);
   const std::string clusterId = environment.clusterHostId ? environment.clusterHostId() : "";
   for (const Pelion::Ref<Lodar::DrmVm>& vm : vms) {
      // No power-on faults means that there is nothing to report for this VM here.
      const Lodar::DrmHostFaults* hosts =
          Lodar::FindVmFaults(faults, Lodar::kDrmReasonPowerOnVm, vm->GetId());
      if (hosts == nullptr || hosts->empty()) {
         continue;
      }
      const Lodar::FaultEntry* chosen = nullptr;
      std::string host;
      // Stops at the first host whose fault is something other than InvalidState. For InvalidState
      // on the first host and another type on the second, the second is reported; if all are
      // InvalidState, the last one is. The host name always belongs to the chosen entry.
      for (const auto& [hostId, entry] : *hosts) {
         const Lodar::DrmHost* drmHost = context._domain->GetHost(hostId);
         host = drmHost != nullptr ? drmHost->GetName() : std::string("NotFoundObject");
         // A host that the environment does not count as a cluster host is reported under the
         // cluster's own id instead of its name.
         if (environment.isClusterHost && !environment.isClusterHost(host)) {
            host = clusterId;
         }
         chosen = &entry;
         if (!entry.fault || entry.fault->GetType() != Lodar::DrmFaultType::InvalidState) {
            break;
         }
      }
      Pelion::Ref<Ostra::MethodFault> fault;
      Pelion::Ref<Ostra::MethodFault> eventFault;
      // The set of hosts was not empty, so an entry has been chosen; its fault may still be null,
      // which counts as an invalid state.
      if (chosen->fault && chosen->fault->GetType() != Lodar::DrmFaultType::InvalidState) {
         fault = NewPlacementFault(kInsufficientResourcesFault);
      } else {
         LogAt(kLogError, "[%1] VM %2 not placed due to invalid state", kTag, vm->GetId());
         fault = NewPlacementFault(kInvalidStateFault);
      }
      // Two faults go out: the one above tells only lack of resources from invalid state, while
      // this one keeps the algorithm's own fault type. It stays null if the entry had no fault.
      if (chosen->fault) {
         eventFault = NewPlacementFault(std::string("tovan.fault.") +
                                        Lodar::DrmFaultTypeName(chosen->fault->GetType()));
      }
      const std::string key = GetVmKeyForResult(context, *vm);
      auto type = vmTypes.find(key);
      // Only VMs whose request type is known can be reported; any other key is passed over.
      if (type != vmTypes.end()) {
         AddNotPlacedVmInfo(key, kVmCannotPlace, type->second, fault.Get(), eventFault.Get(), host,
                            unplaced);
      }
   }
}

} // namespace Csi::Placement
