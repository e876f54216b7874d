// A small cluster for the algorithm tests: a module with its context, a domain with hosts,
// a pool tree and VMs, and a statistics store.
#pragma once

#include "qor/lodar/algo/drmDomainConfig.h"
#include "qor/lodar/algo/drmDomainStats.h"
#include "qor/lodar/algo/drmModule.h"
#include "qor/lodar/algo/drmRebalanceImpl.h"
#include "qor/lodar/algo/drmSpi.h"

#include <cstdint>
#include <string>

namespace LodarTest {

using namespace Lodar;
using Pelion::Ref;

// Builds an in-memory cluster for tests and creates the rebalance algorithm over it. The
// constructor links module, domain and statistics through one DrmSpi; the Add methods then fill
// the domain and the statistics store, and Build passes all three to the algorithm factory.
// Entities and their figures are added separately, so a test can leave out statistics. Parents
// must be added before their children, because AddGroup and AddVm take the parent's pointer.
struct AlgoCluster {
   Ref<DrmRebalanceModule> module{new DrmRebalanceModule(nullptr)};
   Ref<DrmDomainConfig> domain{new DrmDomainConfig()};
   Ref<DrmDomainStats> stats{new DrmDomainStats(60, 1)};
   Ref<DrmSpi> spi;

   AlgoCluster() {
      spi = new DrmSpi(module.Get(), domain.Get(), stats.Get());
      module->_spi = spi.Get();
   }
   // Runs before the members are released, so the module no longer refers to spi when spi,
   // declared last, is released first.
   ~AlgoCluster() { module->_spi = nullptr; }

   // Returns the module's own options by reference, so a test's edits change the configuration
   // directly.
   DrmOptions& Options() { return *module->_clusterConfig->_options; }

   // 8 cores of `mhzPerCore`; capacity and raw capacity the cores' total and `mem`.
   DrmHost* AddHost(uint64_t id, int32_t mhzPerCore, int32_t mem, bool withStats = true) {
      const std::string name = "host-" + std::to_string(id);
      // A mhzPerCore of 2000 gives a total CPU capacity of 16000 for the 8 cores.
      Ref<DrmHost> host(new DrmHost(new DrmMoRef(DrmMoRefType::HostSystem, name), id, name, 0x60700,
                                    1, 8, 16, mhzPerCore, 8 * mhzPerCore, mem, 8 * mhzPerCore, mem,
                                    false, 1, true, false, 0, false));
      host->_uncapRawCapacity[kDrmCpu] = 8 * mhzPerCore;
      domain->AddObject(host);
      domain->_hosts.insert(host);
      // Passing false leaves the host in the domain but out of _hostsWithStats. This flag adds no
      // figures; those come from AddHostStats.
      if (withStats) {
         domain->_hostsWithStats.insert(host);
      }
      return host.Get();
   }

   DrmGroup* AddGroup(uint64_t id, DrmGroup* parent) {
      const std::string name = "pool-" + std::to_string(id);
      Ref<DrmGroup> group(new DrmGroup(new DrmMoRef(DrmMoRefType::ResourcePool, name), name, id));
      domain->AddObject(group);
      domain->_groups.insert(group);
      // A group without a parent becomes the root, so a second such call replaces the earlier
      // root.
      if (parent != nullptr) {
         parent->AddChild(group.Get());
      } else {
         domain->_rootGroup = group;
      }
      return group.Get();
   }

   DrmVm* AddVm(uint64_t id, int32_t state, uint64_t hostId, DrmGroup* parent, int32_t vcpus = 2,
                int32_t memMb = 4096) {
      const std::string name = "vm-" + std::to_string(id);
      // The VM does not hold its reservation when off, so GetMin returns 0 for it in a powered-off
      // state. The host id serves as both registered and current host.
      Ref<DrmVm> vm(new DrmVm(id, new DrmMoRef(DrmMoRefType::VirtualMachine, name), name,
                              DrmResourceConfigSpec(), state, false, hostId));
      vm->_vmKey = name;
      vm->_hostId = hostId;
      vm->_numVcpus = vcpus;
      // Also sets the memory limit, to memMb at most.
      vm->SetMemSize(memMb);
      vm->_memOverheadMb = 100;
      domain->AddVm(vm);
      // Without a parent the VM belongs to the domain but to no pool.
      if (parent != nullptr) {
         parent->AddChild(vm.Get());
      }
      return vm.Get();
   }

   // Current statistics with the newest CPU active (1) and memory consumed (19) figures.
   void AddVmStats(uint64_t id, float cpuActive, float memConsumed) {
      Ref<DrmVmStats> vmStats;
      stats->GetOrCreateVmStats(id, vmStats);
      vmStats->_current = true;
      vmStats->AddSample(1, {1000000, cpuActive}, false);
      vmStats->SetValue(19, memConsumed);
   }

   void AddHostStats(uint64_t id, float cpu, float mem) {
      Ref<DrmHostStats> hostStats;
      stats->GetOrCreateHostStats(id, hostStats);
      hostStats->_current = true;
      // Host series 0 is CPU and 1 is memory, whereas for a VM series 1 is CPU active.
      hostStats->AddSample(0, {1000000, cpu}, false);
      hostStats->AddSample(1, {1000000, mem}, false);
   }

   // Run the algorithm while the cluster is alive, as its destructor clears the module's _spi.
   Ref<DrmRebalanceAlgorithm> Build(bool initialise = true) {
      Ref<DrmRebalanceAlgorithm> algorithm;
      CreateRebalanceAlgorithm(module.Get(), domain.Get(), stats.Get(), initialise, algorithm);
      return algorithm;
   }
};

} // namespace LodarTest
