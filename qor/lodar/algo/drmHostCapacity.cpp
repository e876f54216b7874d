// The host capacity record and the VM fit checks.
#include "qor/lodar/algo/drmHostCapacity.h"

#include "qor/lodar/algo/drmHost.h"
#include "qor/lodar/algo/drmLoggers.h"
#include "qor/lodar/algo/drmOptions.h"
#include "qor/lodar/algo/drmRebalHost.h"
#include "qor/lodar/algo/drmRebalVm.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>

namespace Lodar {

namespace {

// Keeps a running account of what the VMs on a host use and tests whether one more consumer fits.
// The constructor turns host fields and options into limits and starts the usage counts at zero;
// AddVm and RemoveVm then move the counts, ports, flash and network model. CheckConsumer reads
// that account without changing it, working on local copies where the members of a group compete
// for the same ports or network. It stops at the first failed test, so the order of the tests
// decides which fault is reported.
constexpr int64_t kMb = 1048576;

// Rounds up, so an average of 12.3 VMs becomes 13 while 12.0 stays 12.
int32_t CeilToInt(double x) {
   return static_cast<int32_t>(static_cast<int64_t>(std::ceil(x)));
}

// Makes an entry without an argument. Callers that have details to report fill them in through the
// returned entry's fault pointer.
FaultEntry Fault(DrmFaultType type) {
   return {new DrmFault(type), nullptr};
}

} // namespace

HostCapacity::HostCapacity(DrmHost* host, const DrmOptions& options, float averageVmsPerHost)
    : _host(host), _flashFreeMb(host->_flashFreeMb), _availPorts(host->_availPortsPerDvs) {
   // The host's network model is copied, so VMs added to this record do not change the usage
   // stored on the host itself.
   if (host->_netHost) {
      _netHost = new DrmNetHost(*host->_netHost);
   }
   if (options.GetBoolOption(kOptTryBalanceVmsPerHost)) {
      _balanceVmLimit = CeilToInt(averageVmsPerHost);
   }
   _maxVms = host->GetEffectiveVmLimit();
   const int32_t percent = options.GetIntOption(kOptLimitVMsPerQueltHostPercent);
   if (percent != 2147483647) {
      _maxVms = std::min(_maxVms, CeilToInt((percent / 100.0 + 1.0) * averageVmsPerHost));
   }
   const int32_t perHost = options.GetIntOption(kOptLimitVMsPerQueltHost);
   if (perHost > 0) {
      _maxVms = std::min(_maxVms, perHost);
   }
   // The product is taken in 64 bits so that a large per-core option cannot overflow before the
   // minimum is chosen.
   const int64_t byCores = int64_t{options.GetIntOption(kOptMaxVcpusPerCore)} * host->_numCpuCores;
   _maxVcpus = static_cast<int32_t>(std::min<int64_t>(byCores, host->_vcpuLimit));
   _numAgentVmsRequired = options.GetIntOption(kOptNumAgentVmsRequired);
   _maxFtVms = options.GetIntOption(kOptMaxFtVmsPerHost);
   _maxFtVcpus = options.GetIntOption(kOptMaxFtVcpusPerHost);
   _numLogicalCpus = host->_numLogicalCpus;
   const int32_t overcommit = options.GetIntOption(kOptMaxHostMemOvercommitPct);
   // An option of -1 leaves the all-ones default, which CheckConsumer reads as no memory limit.
   // Otherwise 1000 MB of capacity with 50 percent allows 1500 MB of configured VM memory.
   if (overcommit != -1) {
      _maxMemMb = static_cast<uint64_t>(host->_capacity[kDrmMem] * (overcommit / 100.0 + 1.0));
   }
}

HostCapacity::HostCapacity(const HostCapacity& other) {
   *this = other;
}

// Fields are copied by hand and the copy constructor relies on this too, so a new field must be
// added here or copies will keep its default value.
HostCapacity& HostCapacity::operator=(const HostCapacity& other) {
   if (this == &other) {
      return *this;
   }
   _host = other._host;
   _numVms = other._numVms;
   _numVcpus = other._numVcpus;
   _numAgentVms = other._numAgentVms;
   _numFtVms = other._numFtVms;
   _numFtVcpus = other._numFtVcpus;
   _flashFreeMb = other._flashFreeMb;
   _memSizeSumMb = other._memSizeSumMb;
   _availPorts = other._availPorts;
   _netHost = other._netHost ? new DrmNetHost(*other._netHost) : nullptr;
   _maxVms = other._maxVms;
   _maxVcpus = other._maxVcpus;
   _numAgentVmsRequired = other._numAgentVmsRequired;
   _maxFtVms = other._maxFtVms;
   _maxFtVcpus = other._maxFtVcpus;
   _numLogicalCpus = other._numLogicalCpus;
   _maxMemMb = other._maxMemMb;
   _balanceVmLimit = other._balanceVmLimit;
   return *this;
}

// The flags split the account: notCounted skips the VM, vCPU and agent counts, but fault-tolerance
// counts and the network model are updated regardless. The configured memory sum has its own flag.
void HostCapacity::AddVm(DrmVm* vm, bool takePortsAndFlash, bool notCounted, bool countMemory) {
   if (!notCounted) {
      ++_numVms;
      _numVcpus += vm->_numVcpus;
      if (vm->_holdsReservationWhenOff) {
         ++_numAgentVms;
      }
   }
   if (vm->_ftInfo) {
      ++_numFtVms;
      _numFtVcpus += vm->_numVcpus;
   }
   if (takePortsAndFlash) {
      UpdateAvailPorts(*vm, true);
      _flashFreeMb -= vm->_flashReservationMb;
   }
   if (_netHost && vm->_netVm) {
      _netHost->AddRunningVm(vm->_netVm);
   }
   if (countMemory) {
      _memSizeSumMb += vm->_memSizeMb;
   }
}

// Pass the same notCounted and countMemory values the VM was added with, otherwise the counts
// drift away from what the host really holds.
void HostCapacity::RemoveVm(DrmVm* vm, bool notCounted, bool countMemory) {
   if (!notCounted) {
      --_numVms;
      _numVcpus -= vm->_numVcpus;
      if (vm->_holdsReservationWhenOff) {
         --_numAgentVms;
      }
   }
   if (vm->_ftInfo) {
      --_numFtVms;
      _numFtVcpus -= vm->_numVcpus;
   }
   UpdateAvailPorts(*vm, false);
   _flashFreeMb += vm->_flashReservationMb;
   if (_netHost && vm->_netVm) {
      _netHost->RemoveVm(vm->_netVm.Get());
   }
   if (countMemory) {
      _memSizeSumMb -= vm->_memSizeMb;
   }
}

void HostCapacity::UpdateAvailPorts(const DrmVm& vm, bool take) {
   const uint64_t hostId = _host != nullptr ? _host->GetId() : kDrmNoId;
   for (const DrmVmNetwork& network : vm._networks) {
      auto found = _availPorts.find(network._switchKey);
      if (found == _availPorts.end()) {
         DrmLog(8, "UpdateAvailPorts: network not found on host (id = %1): VM %2, network %3",
                hostId, vm.GetName(), network._switchKey);
         continue;
      }
      // A VM with two networks on one switch draws from the same entry twice. The count is changed
      // before the test, so the log reports the resulting negative number.
      found->second += take ? -network._numPorts : network._numPorts;
      if (found->second < 0) {
         DrmLog(8,
                "UpdateAvailPorts: not enough ports on host (id = %1): VM %2, network %3, "
                "numPorts %4",
                hostId, vm.GetName(), network._switchKey, found->second);
      }
   }
}

bool HostCapacity::CheckConsumer(const DrmRebalHost& hostView,
                                 const DrmResourceConsumerInfo& consumer, FaultEntry& fault) const {
   const DrmVmViewSet& members = consumer._members;
   if (hostView._hostState != 1) {
      fault = Fault(DrmFaultType::InvalidHostState);
      return false;
   }
   if (_host->_refusesPlacement) {
      fault = Fault(DrmFaultType::InsufficientResources);
      return false;
   }
   const bool spare = consumer.IsSpare();
   // The unsigned comparison turns a limit of -1 into 4294967295, which no real count reaches.
   // With a limit of 20 and 19 VMs present, a group of two gives 21 and is refused. Spares skip
   // this test and the vCPU one.
   if (!spare && static_cast<uint32_t>(_numVms) + static_cast<uint32_t>(members.size()) >
                     static_cast<uint32_t>(_maxVms)) {
      fault = Fault(DrmFaultType::InsufficientResources);
      return false;
   }
   if (!spare && _maxVcpus > 0 && int64_t{_numVcpus} + consumer.GetNumVcpus() > _maxVcpus) {
      fault = Fault(DrmFaultType::NumVirtualCpusExceedsLimit);
      fault.fault->maximum = _maxVcpus;
      return false;
   }
   // Consumers that hold their reservation when off are exempt because they are the ones that
   // raise _numAgentVms. Without the exemption, a host with 0 of 1 required could never receive
   // its first.
   if (!consumer.HoldsReservationWhenOff() && _numAgentVms < _numAgentVmsRequired) {
      fault = {new DrmFault(DrmFaultType::InsufficientAgentVmsDeployed),
               new ResourceFaultArgument(_numAgentVms, _numAgentVmsRequired)};
      return false;
   }
   if (consumer.IsFt()) {
      if (_maxFtVms > 0 && int64_t{_numFtVms} + consumer.GetNumFtVms() > _maxFtVms) {
         fault = Fault(DrmFaultType::VmFaultToleranceTooManyVMsOnHost);
         fault.fault->maximum = _maxFtVms;
         return false;
      }
      if (_maxFtVcpus > 0 && int64_t{_numFtVcpus} + consumer.GetNumVcpus() > _maxFtVcpus) {
         fault = Fault(DrmFaultType::VmFaultToleranceTooManyFtVcpusOnHost);
         fault.fault->maximum = _maxFtVcpus;
         return false;
      }
   }
   // Measured against the host's whole memory, not what is left, so this catches a consumer that
   // would not fit even on an empty host. A negative demand passes.
   const int32_t memDemand = consumer.GetDemandOnHost(kDrmMem, hostView);
   const int32_t memCapacity = _host->_capacity[kDrmMem];
   if (memDemand >= 0 && memDemand > memCapacity) {
      fault = {new DrmFault(DrmFaultType::InsufficientHostMemoryCapacity),
               new ResourceFaultArgument(memCapacity * kMb, memDemand * kMb)};
      return false;
   }
   // Members draw from one shared copy, so their needs add up while the record stays untouched.
   // With 3 free ports and two members needing 2 each, the copy goes to 1 and then -1, and the
   // group is refused.
   std::map<std::string, int32_t> ports = _availPorts;
   for (const DrmRebalVm* member : members) {
      for (const DrmVmNetwork& network : member->Vm()._networks) {
         auto found = ports.find(network._switchKey);
         if (found != ports.end()) {
            found->second -= network._numPorts;
         }
         // The lookup comes first because a switch the host does not have leaves no entry to read
         // a count from.
         if (found == ports.end() || found->second < 0) {
            fault = Fault(DrmFaultType::CannotAccessNetwork);
            fault.fault->device = network._deviceName;
            fault.fault->backing = network._switchKey;
            fault.fault->connected = false;
            return false;
         }
      }
   }
   DrmNetHost::UsageMap usage;
   bool usageCopied = false;
   for (const DrmRebalVm* member : members) {
      const DrmNetVm* netVm = member->Vm()._netVm.Get();
      if (netVm == nullptr) {
         continue;
      }
      if (!_netHost) {
         fault = Fault(DrmFaultType::InsufficientNetworkCapacity);
         return false;
      }
      // Copied when the first member with a network VM turns up, and the same copy is then handed
      // to CheckVm for the later members. Consumers without network VMs avoid the copy.
      if (!usageCopied) {
         usage = _netHost->_pnicUsage;
         usageCopied = true;
      }
      if (!_netHost->CheckVm(*netVm, usage)) {
         fault = Fault(DrmFaultType::InsufficientNetworkCapacity);
         return false;
      }
   }
   if (_maxMemMb != ~uint64_t{0}) {
      int64_t configured = _memSizeSumMb;
      for (const DrmRebalVm* member : members) {
         configured += member->Vm()._memSizeMb;
      }
      // The sign test must come before the cast, since a negative sum would turn into a huge
      // unsigned number and refuse the consumer.
      if (configured > 0 && static_cast<uint64_t>(configured) > _maxMemMb) {
         fault = Fault(DrmFaultType::InsufficientResources);
         return false;
      }
   }
   for (const DrmRebalVm* member : members) {
      const int32_t vcpus = member->GetNumVcpus();
      // Tested per VM, not as a sum: two members with 8 vCPUs each both pass on a host with 8
      // logical CPUs.
      if (vcpus > _numLogicalCpus) {
         fault = Fault(DrmFaultType::NotEnoughLogicalCpus);
         fault.fault->destinationCpus = _numLogicalCpus;
         fault.fault->vmCpus = vcpus;
         return false;
      }
   }
   for (const DrmRebalVm* member : members) {
      // A VM can use no more cores than it has vCPUs or than the host has, and each core is
      // credited with 50 MHz extra. Two vCPUs on a 16-core 2400 MHz host give 2 * 2450 = 4900, so
      // a demand of 4901 is refused.
      const int64_t perCpu = int64_t{std::min(member->GetNumVcpus(), _host->_numCpuCores)} *
                             (int64_t{_host->_cpuMhzPerCore} + 50);
      if (member->GetDemandOnHost(kDrmCpu, hostView) > perCpu) {
         fault = Fault(DrmFaultType::InsufficientPerCpuCapacity);
         return false;
      }
   }
   int64_t flash = 0;
   for (const DrmRebalVm* member : members) {
      flash += member->Vm()._flashReservationMb;
   }
   // The members' flash needs are summed in 64 bits before the comparison, and the fault carries
   // both sides in megabytes and in bytes.
   if (flash > _flashFreeMb) {
      fault = Fault(DrmFaultType::InsufficientGlintResources);
      fault.fault->unreserved = _flashFreeMb;
      fault.fault->freeBytes = int64_t{_flashFreeMb} * kMb;
      fault.fault->requested = flash;
      fault.fault->requestedBytes = flash * kMb;
      return false;
   }
   return true;
}

} // namespace Lodar
