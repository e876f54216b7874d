// The merge of a partial VM metadata update (1 % of the VMs changed, 64 hosts) against a
// clone of the same arrays, both at 10 000 and 100 000 VMs.
#include "bench/BenchApp.h"
#include "gen/csi/DictionaryEntry.h"
#include "gen/csi/HostVmDictionary.h"
#include "gen/csi/VirtualMachineMetadataUpdate.h"
#include "gen/csi/VmCompatMatrix.h"
#include "gen/csi/VmCompatibility.h"
#include "gen/csi/VmProtectionList.h"
#include "ostra/Registration.h"
#include "pelion/core/Config.h"
#include "pelion/main/App.h"
#include "pelion/system/ThreadHooks.h"
#include "qor/common/QorThreadData.h"
#include "qor/csi/kel/cluster/ClusterManagerImpl.h"
#include "testsupport/ScratchDirectory.h"

#include <benchmark/benchmark.h>

namespace {

using Pelion::Ref;

// Keep this a multiple of 8: Compat sizes its mask as kHosts / 8 bytes, one bit a host, and a
// remainder would leave the last hosts without a bit.
constexpr int32_t kHosts = 64;

void StartRuntime() {
   // The static's initializer runs on the first call only. The benchmark library enters a
   // benchmark function several times while it settles on an iteration count, and each entry
   // builds an Inputs, so later calls must fall through here.
   static const bool started = [] {
      // The merge logs a few verbose lines a call, below the benchmark's level.
      KelTest::ScratchDirectory dir;
      BenchApp::Start(dir);
      Ostra::InitTypes();
      return true;
   }();
   (void)started;
}

Ref<Csi::DictionaryEntry> Entry(int32_t index, const std::string& name) {
   Ref<Csi::DictionaryEntry> entry = new Csi::DictionaryEntry();
   entry->SetIndex(index);
   entry->SetName(name);
   return entry;
}

Ref<Csi::VmCompatibility> Compat(int32_t index) {
   Ref<Csi::VmCompatibility> entry = new Csi::VmCompatibility();
   entry->SetIndex(index);
   // 64 hosts give 8 bytes of 0xff, so all 64 bits are set.
   entry->SetCompatMask(std::vector<unsigned char>(kHosts / 8, 0xff));
   return entry;
}

// VMs [first, first + count) with their names, both matrices and protection.
template <typename T> void Fill(T& metadata, int32_t first, int32_t count, bool hosts) {
   Ref<Csi::HostVmDictionary> dictionary = new Csi::HostVmDictionary();
   // With hosts false the condition fails at once and the dictionary's host array stays empty,
   // which is how the update carries VMs alone.
   for (int32_t host = 0; hosts && host < kHosts; ++host) {
      dictionary->GetHosts()->Append(Entry(host, "host-" + std::to_string(host)).Get());
   }
   Ref<Csi::VmCompatMatrix> matrix = new Csi::VmCompatMatrix();
   Ref<Csi::VmProtectionList> protection = new Csi::VmProtectionList();
   // The VM's number is its index in the dictionary and both matrices and its value in the
   // protection list, so the four arrays describe the same VMs in the same ascending order.
   for (int32_t vm = first; vm < first + count; ++vm) {
      // The path depends on the number alone: VM 17 is "/orfs/volumes/ds1/vm17/vm.tpx" in
      // whichever object it is filled.
      dictionary->GetVms()->Append(Entry(vm, "/orfs/volumes/ds" + std::to_string(vm % 16) + "/vm" +
                                                 std::to_string(vm) + "/vm.tpx")
                                       .Get());
      matrix->GetRestartCompat()->Append(Compat(vm).Get());
      matrix->GetLumoCompat()->Append(Compat(vm).Get());
      protection->GetVms()->GetElements().push_back(vm);
   }
   metadata.SetFaultDomainId("domain-a");
   metadata.SetDictionary(dictionary.Get());
   metadata.SetCompatMatrix(matrix.Get());
   metadata.SetProtectionList(protection.Get());
}

struct Inputs {
   explicit Inputs(int32_t vms)
       : current(new Csi::VirtualMachineMetadata()),
         update(new Csi::VirtualMachineMetadataUpdate()) {
      StartRuntime();
      Fill(*current, 0, vms, true);
      current->SetVersion(1);
      // 1 %: half of it changed entries, half new ones.
      const int32_t changed = vms / 100;
      // The range straddles the end of the current VMs. With 10 000 VMs, changed is 100 and the
      // update holds 9950 to 10049: the first 50 exist already, the last 50 are new. Fewer than
      // 100 VMs would give an empty update.
      Fill(*update, vms - changed / 2, changed, false);
      update->SetVersion(2);
   }
   Ref<Csi::VirtualMachineMetadata> current;
   Ref<Csi::VirtualMachineMetadataUpdate> update;
};

void BM_ApplyVmMetadataUpdate(benchmark::State& state) {
   // Built before the loop, so filling the arrays is not timed.
   Inputs inputs(int32_t(state.range(0)));
   for (auto _ : state) {
      // Declared inside the loop, so every pass starts from an empty reference, and dropping the
      // merged object at the end of the pass is part of the measured time.
      Ref<Csi::VirtualMachineMetadata> result;
      Csi::Cluster::ClusterManagerImpl::ApplyVmMetadataUpdate(*inputs.current, *inputs.update,
                                                              result);
      benchmark::DoNotOptimize(result.Get());
   }
}
BENCHMARK(BM_ApplyVmMetadataUpdate)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// What any merge must at least do: a new copy of each array.
void BM_CloneVmMetadataArrays(benchmark::State& state) {
   // The same construction as in the merge benchmark, so both work on arrays of equal size and
   // content; the update is built here too but not used.
   Inputs inputs(int32_t(state.range(0)));
   for (auto _ : state) {
      Ref<Ostra::DataArray<Csi::DictionaryEntry>> hosts =
          inputs.current->GetDictionary()->GetHosts()->Clone();
      Ref<Ostra::DataArray<Csi::DictionaryEntry>> vms =
          inputs.current->GetDictionary()->GetVms()->Clone();
      Ref<Ostra::DataArray<Csi::VmCompatibility>> restart =
          inputs.current->GetCompatMatrix()->GetRestartCompat()->Clone();
      Ref<Ostra::DataArray<Csi::VmCompatibility>> lumo =
          inputs.current->GetCompatMatrix()->GetLumoCompat()->Clone();
      Ref<Ostra::Array<int>> protection = inputs.current->GetProtectionList()->GetVms()->Clone();
      // All five clones are still held at this point and are released together at the end of the
      // pass, inside the measured time.
      benchmark::DoNotOptimize(hosts.Get());
      benchmark::DoNotOptimize(vms.Get());
      benchmark::DoNotOptimize(restart.Get());
      benchmark::DoNotOptimize(lumo.Get());
      benchmark::DoNotOptimize(protection.Get());
   }
}
// The sizes and the unit match the merge's registration, so the two results can be read side by
// side.
BENCHMARK(BM_CloneVmMetadataArrays)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
