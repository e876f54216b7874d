// Small builders of hosts, VMs and pool trees for the domain tests.
#pragma once

#include "qor/lodar/algo/drmDomainConfig.h"

#include <string>

namespace LodarTest {

using Lodar::DrmDomainConfig;
using Lodar::DrmGroup;
using Lodar::DrmHost;
using Lodar::DrmMoRef;
using Lodar::DrmMoRefType;
using Lodar::DrmVm;
using Pelion::Ref;

inline Ref<DrmHost> MakeHost(uint64_t id, int32_t cpu, int32_t mem) {
   const std::string name = "host-" + std::to_string(id);
   return new DrmHost(new DrmMoRef(DrmMoRefType::HostSystem, name), id, name, 0x60700, 1, 8, 8, cpu,
                      cpu, mem, cpu, mem, false, 1, true, false, 0, false);
}

// A VM with CPU and memory reservations and no overhead.
inline Ref<DrmVm> MakeVm(uint64_t id, int32_t state, int32_t cpu, int32_t mem) {
   const std::string name = "vm-" + std::to_string(id);
   Ref<DrmVm> vm(new DrmVm(id, new DrmMoRef(DrmMoRefType::VirtualMachine, name), name,
                           Lodar::DrmResourceConfigSpec(), state, false, Lodar::kDrmNoId));
   vm->_vmKey = name;
   vm->_alloc._cpu.reservation = cpu;
   vm->_alloc._cpu.reservationSet = true;
   vm->_alloc._mem.reservation = mem;
   vm->_alloc._mem.reservationSet = true;
   return vm;
}

// A group with the same reservation, expandability and limit (0: none) for CPU and memory.
inline Ref<DrmGroup> MakeGroup(uint64_t id, int32_t reservation, bool expandable,
                               int32_t limit = 0) {
   Ref<DrmGroup> group(
       new DrmGroup(new DrmMoRef(DrmMoRefType::ResourcePool, "pool-" + std::to_string(id)),
                    "pool-" + std::to_string(id), id));
   for (int r = 0; r < 2; ++r) {
      group->_alloc.Get(r).reservation = reservation;
      group->_alloc.Get(r).expandable = expandable ? 1 : 0;
      group->_alloc.Get(r).limit = limit;
      group->_alloc.Get(r).limitSet = limit != 0;
   }
   return group;
}

} // namespace LodarTest
