// The placement benchmark's cluster generator.
#include "bench/PlacementGenerator.h"

#include "qor/lodar/algo/drmGroup.h"
#include "qor/lodar/algo/drmHost.h"
#include "qor/lodar/algo/drmMoRef.h"
#include "qor/lodar/algo/drmStats.h"
#include "qor/lodar/algo/drmVm.h"

#include <cmath>
#include <string>
#include <vector>

namespace KelBench {

using namespace Lodar;
using Pelion::Ref;

namespace {

// A fixed generator, so that every platform makes the same cluster.
class Lcg {
public:
   // The seed fixes the whole sequence, so changing it changes every VM size drawn.
   explicit Lcg(uint64_t seed) : state(seed) {}
   // Advances the state modulo 2^64 and returns its top 31 bits, as the low bits of such a
   // generator repeat after short periods.
   uint32_t Next() {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      return static_cast<uint32_t>(state >> 33);
   }

private:
   uint64_t state;
};

// A VM as decided before any model object exists: hosts are sized from the sums of these plans, so
// all plans must be made first. Hosts count from 1, and a reservation of 0 means none.
struct VmPlan {
   uint64_t id;
   uint64_t host;
   int32_t vcpus;
   int32_t memMb;
   int32_t cpuReservation;
   int32_t memReservation;
};

constexpr int32_t kOverheadMb = 100;
constexpr int32_t kCores = 32;
constexpr int kPools = 4;
// VM ids run on from here without gaps, so id minus kFirstVmId is the VM's position in the plans.
constexpr uint64_t kFirstVmId = 1000;
// Share of a host's capacity that its reservations and overheads should fill.
constexpr double kUsed = 0.9;

// Pairs of vCPU count and memory in MB.
constexpr int32_t kSizes[][2] = {{1, 1024}, {2, 2048}, {2, 4096}, {4, 4096}, {4, 8192}, {8, 16384}};
constexpr int32_t kLarge[2] = {16, 65536};

} // namespace

// Clears the module's link back to the spi before the members are released; a cluster that was
// never filled has no module.
PlacementCluster::~PlacementCluster() {
   if (module) {
      module->_spi = nullptr;
   }
}

// Works in a fixed order: plan the VMs, size the hosts left from the plans, give the root their
// total, then make pools, VMs and rules. It needs at least one host, as VMs are dealt out modulo
// the host count, and two for any host to be left.
std::unique_ptr<PlacementCluster> GeneratePlacementCluster(int hosts, int vms) {
   auto c = std::make_unique<PlacementCluster>();
   c->module = new DrmRebalanceModule(nullptr);
   c->domain = new DrmDomainConfig();
   c->domain->_threshold = 3;
   c->domain->_threshold2 = 3;
   c->stats = new DrmDomainStats(60, 1);
   c->spi = new DrmSpi(c->module.Get(), c->domain.Get(), c->stats.Get());
   c->module->_spi = c->spi.Get();

   Lcg rng(20261227);
   std::vector<VmPlan> plans;
   // One slot more than there are hosts, so the host number is the index; slot 0 stays empty.
   std::vector<int64_t> cpuUsed(static_cast<size_t>(hosts) + 1, 0);
   std::vector<int64_t> memUsed(static_cast<size_t>(hosts) + 1, 0);
   for (int i = 0; i < vms; ++i) {
      // Now and then a large VM, reserved in full, that no host has room for as it stands.
      const auto& size = i % 123 == 0 ? kLarge : kSizes[rng.Next() % 6];
      // VMs are dealt round the hosts: with 8 hosts, positions 0 and 8 go to host 1 and position 9
      // to host 2.
      VmPlan plan{kFirstVmId + static_cast<uint64_t>(i),
                  1 + static_cast<uint64_t>(i % hosts),
                  size[0],
                  size[1],
                  0,
                  0};
      // 123 is a multiple of 3, so each large VM falls in this branch too and reserves 16 * 500 =
      // 8000 MHz and 65536 MB.
      if (i % 3 == 0) {
         plan.cpuReservation = plan.vcpus * 500;
         plan.memReservation = plan.memMb;
      }
      cpuUsed[plan.host] += plan.cpuReservation;
      // The overhead counts for VMs without a reservation as well.
      memUsed[plan.host] += plan.memReservation + kOverheadMb;
      plans.push_back(plan);
   }

   const Ref<DrmGroup> root(
       new DrmGroup(new DrmMoRef(DrmMoRefType::ResourcePool, "pool-root"), "pool-root", 99));
   c->domain->AddObject(root);
   c->domain->_groups.insert(root);
   c->domain->_rootGroup = root;
   int64_t totalCpu = 0;
   int64_t totalMem = 0;
   // Host 1 has failed: it is no longer in the snapshot.
   for (uint64_t h = 2; h <= static_cast<uint64_t>(hosts); ++h) {
      // Reservations of 90000 MHz need 100000 MHz at 90%, or 3125 MHz on each of 32 cores. Below
      // 57600 MHz reserved the floor of 2000 applies, and the host is less than 90% reserved.
      const auto mhz =
          std::max<int32_t>(2000, static_cast<int32_t>(std::ceil(cpuUsed[h] / kUsed / kCores)));
      const int32_t cpu = mhz * kCores;
      const auto mem = static_cast<int32_t>(std::ceil(memUsed[h] / kUsed));
      totalCpu += cpu;
      totalMem += mem;
      const std::string name = "host-" + std::to_string(h);
      Ref<DrmHost> host(new DrmHost(new DrmMoRef(DrmMoRefType::HostSystem, name), h, name, 0x60700,
                                    1, kCores, 2 * kCores, mhz, cpu, mem, cpu, mem, false, 1, true,
                                    false, 0, false));
      host->_uncapRawCapacity[kDrmCpu] = cpu;
      c->domain->AddObject(host);
      c->domain->_hosts.insert(host);
      c->domain->_hostsWithStats.insert(host);
      Ref<DrmHostStats> hostStats;
      c->stats->GetOrCreateHostStats(h, hostStats);
      hostStats->_current = true;
      hostStats->AddSample(0, {1000000, static_cast<float>(cpu)}, false);
      hostStats->AddSample(1, {1000000, static_cast<float>(mem)}, false);
   }
   for (int32_t r : {kDrmCpu, kDrmMem}) {
      // The root reserves the whole capacity of the hosts left, so this has to follow the host
      // loop.
      root->_alloc.Get(r).reservation = static_cast<int32_t>(r == kDrmCpu ? totalCpu : totalMem);
   }
   std::vector<DrmGroup*> pools;
   for (int p = 0; p < kPools; ++p) {
      const std::string name = "pool-" + std::to_string(p);
      // Pools take ids 100 to 103, after the root's 99 and below the VMs' 1000; host ids stay
      // clear of them while there are fewer than 99 hosts.
      Ref<DrmGroup> pool(
          new DrmGroup(new DrmMoRef(DrmMoRefType::ResourcePool, name), name, 100 + p));
      for (int32_t r : {kDrmCpu, kDrmMem}) {
         pool->_alloc.Get(r).expandable = 1;
      }
      c->domain->AddObject(pool);
      c->domain->_groups.insert(pool);
      root->AddChild(pool.Get());
      pools.push_back(pool.Get());
   }

   std::vector<DrmVm*> made;
   for (const VmPlan& plan : plans) {
      const bool failed = plan.host == 1;
      const std::string name = "vm-" + std::to_string(plan.id);
      // A VM of the failed host is powering on with no host; the others are running where the plan
      // put them.
      Ref<DrmVm> vm(new DrmVm(plan.id, new DrmMoRef(DrmMoRefType::VirtualMachine, name), name,
                              DrmResourceConfigSpec(), failed ? kDrmPoweringOn : kDrmPoweredOn,
                              false, failed ? kDrmNoId : plan.host));
      vm->_vmKey = name;
      vm->_hostId = failed ? kDrmNoId : plan.host;
      vm->_numVcpus = plan.vcpus;
      vm->SetMemSize(plan.memMb);
      vm->_memOverheadMb = kOverheadMb;
      // The plan sets both reservations or neither, so testing memory covers CPU too.
      if (plan.memReservation > 0) {
         vm->_alloc._cpu.reservation = plan.cpuReservation;
         vm->_alloc._cpu.reservationSet = true;
         vm->_alloc._mem.reservation = plan.memReservation;
         vm->_alloc._mem.reservationSet = true;
      }
      for (uint64_t h = 2; h <= static_cast<uint64_t>(hosts); ++h) {
         vm->_compatibleHosts.insert(h);
         vm->_compatibleHostsNoHardRules.insert(h);
      }
      vm->_preferredHosts = vm->_compatibleHosts;
      c->domain->AddVm(vm);
      // Round the pools by position: id 1005 goes to pool 5 % 4 = 1.
      pools[(plan.id - kFirstVmId) % kPools]->AddChild(vm.Get());
      // Running VMs get statistics, such as 600 for 2 vCPUs; the failed host's VMs get a placement
      // group of one instead.
      if (!failed) {
         c->domain->_vmsWithStats.insert(vm);
         Ref<DrmVmStats> vmStats;
         c->stats->GetOrCreateVmStats(plan.id, vmStats);
         vmStats->_current = true;
         vmStats->AddSample(1, {1000000, static_cast<float>(plan.vcpus * 300)}, false);
         vmStats->SetValue(19, static_cast<float>(plan.memMb / 2));
      } else {
         Ref<DrmInitPlaceGroup> group(new DrmInitPlaceGroup());
         Ref<DrmInitPlaceVm> entry(new DrmInitPlaceVm(vm));
         entry->_vmId = plan.id;
         group->AddVm(entry);
         c->groups.push_back(group);
      }
      // Kept in plan order, as the rules below find a VM's host from its index.
      made.push_back(vm.Get());
   }

   // A few rules: VMs kept together with one of the same host, VMs kept apart from one on the
   // next host, some of each among the failed host's VMs.
   const size_t step = std::max<size_t>(1, made.size() / 8);
   // With 8 hosts and 200 VMs the step is 25. At i = 0, index 8 is also on host 1 and index 1 is
   // on host 2. The bound keeps both partners inside the list, and the minimum step of 1 keeps the
   // loop moving for small lists.
   for (size_t i = 0; i + static_cast<size_t>(hosts) + 1 < made.size(); i += step) {
      DrmVm* a = made[i];
      DrmVm* together = made[i + static_cast<size_t>(hosts)];
      // Each rule is entered on both VMs, so it is seen from either side.
      a->AddAffineVm(together->GetId());
      together->AddAffineVm(a->GetId());
      DrmVm* apart = made[i + 1];
      a->AddIncompatibleVm(apart->GetId());
      apart->AddIncompatibleVm(a->GetId());
   }
   return c;
}

} // namespace KelBench
