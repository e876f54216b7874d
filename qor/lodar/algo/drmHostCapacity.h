// A host's per-host limits and what the VMs placed on it already use, with the fit checks
// that a consumer must pass before it is put there.
#pragma once

#include "pelion/core/Ref.h"
#include "qor/lodar/algo/drmFaultMap.h"
#include "qor/lodar/algo/drmNetwork.h"

#include <cstdint>
#include <map>
#include <string>

namespace Lodar {

class DrmHost;
class DrmOptions;
class DrmRebalHost;
class DrmResourceConsumerInfo;
class DrmVm;

class HostCapacity {
public:
   HostCapacity() = default;
   HostCapacity(DrmHost* host, const DrmOptions& options, float averageVmsPerHost);
   // The network model is copied, so a copied record shares nothing that it changes.
   HostCapacity(const HostCapacity& other);
   HostCapacity& operator=(const HostCapacity& other);

   void AddVm(DrmVm* vm, bool takePortsAndFlash, bool notCounted, bool countMemory);
   // Ports and flash are always given back.
   void RemoveVm(DrmVm* vm, bool notCounted, bool countMemory);
   // Counts may go negative; that is logged, not refused.
   void UpdateAvailPorts(const DrmVm& vm, bool take);
   // The first check that fails leaves its fault in `fault`.
   bool CheckConsumer(const DrmRebalHost& hostView, const DrmResourceConsumerInfo& consumer,
                      FaultEntry& fault) const;

   DrmHost* _host = nullptr;
   int32_t _numVms = 0;
   int32_t _numVcpus = 0;
   int32_t _numAgentVms = 0;
   int32_t _numFtVms = 0;
   int32_t _numFtVcpus = 0;
   int32_t _flashFreeMb = 0;
   int64_t _memSizeSumMb = 0;
   std::map<std::string, int32_t> _availPorts;
   Pelion::Ref<DrmNetHost> _netHost;
   // Compared as unsigned: -1 is no limit.
   int32_t _maxVms = -1;
   int32_t _maxVcpus = -1;
   int32_t _numAgentVmsRequired = 0;
   int32_t _maxFtVms = 0;
   int32_t _maxFtVcpus = 0;
   int32_t _numLogicalCpus = 0;
   // All ones for none.
   uint64_t _maxMemMb = ~uint64_t{0};
   int32_t _balanceVmLimit = 2147483647;
};

} // namespace Lodar
