// MapVm for the VMs of a failed host on generated clusters of 8 to 64 hosts and 1000 to 4000
// VMs, on the caller's thread; and the largest cluster made and placed on a fresh thread, as a
// pool thread of the agent places it.
#include "bench/PlacementGenerator.h"

#include "qor/lodar/algo/drmAction.h"
#include "qor/lodar/algo/drmMapVm.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace {

using namespace Lodar;

// The calling thread's minor page faults so far: memory MapVm touches for the first time.
int64_t ThreadPageFaults() {
   rusage usage{};
   getrusage(RUSAGE_THREAD, &usage);
   return usage.ru_minflt;
}

void BM_MapVmFailedHost(benchmark::State& state) {
   const auto hosts = static_cast<int>(state.range(0));
   const auto vms = static_cast<int>(state.range(1));
   size_t toPlace = 0;
   size_t placed = 0;
   size_t moves = 0;
   int64_t pageFaults = 0;
   for (auto _ : state) {
      state.PauseTiming();
      // Only MapVm is timed: the cluster is made before it and torn down after it, both paused.
      {
         // A fresh cluster each time: a run changes the statistics and VM records it is given.
         const std::unique_ptr<KelBench::PlacementCluster> cluster =
             KelBench::GeneratePlacementCluster(hosts, vms);
         DrmRecommendationList recommendations;
         DrmFaultMap faults;
         const int64_t faultsBefore = ThreadPageFaults();
         state.ResumeTiming();
         MapVm(*cluster->module, cluster->groups, 2, recommendations, faults);
         state.PauseTiming();
         pageFaults += ThreadPageFaults() - faultsBefore;
         DrmActionList places;
         GetActionsOfType(recommendations, kDrmActionInitPlace, places);
         DrmActionList lumos;
         GetActionsOfType(recommendations, kDrmActionLumo, lumos);
         toPlace = cluster->groups.size();
         placed = places.size();
         moves = lumos.size();
      }
      state.ResumeTiming();
   }
   state.counters["to_place"] = static_cast<double>(toPlace);
   state.counters["placed"] = static_cast<double>(placed);
   state.counters["moves"] = static_cast<double>(moves);
   state.counters["page_faults"] =
       static_cast<double>(pageFaults) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_MapVmFailedHost)
    ->ArgsProduct({{8, 32, 64}, {1000, 2000, 4000}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_MapVmFailedHostOnThread(benchmark::State& state) {
   const auto hosts = static_cast<int>(state.range(0));
   const auto vms = static_cast<int>(state.range(1));
   int64_t pageFaults = 0;
   for (auto _ : state) {
      double seconds = 0;
      std::thread([&] {
         const std::unique_ptr<KelBench::PlacementCluster> cluster =
             KelBench::GeneratePlacementCluster(hosts, vms);
         DrmRecommendationList recommendations;
         DrmFaultMap faults;
         const int64_t faultsBefore = ThreadPageFaults();
         const auto start = std::chrono::steady_clock::now();
         MapVm(*cluster->module, cluster->groups, 2, recommendations, faults);
         seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
         pageFaults += ThreadPageFaults() - faultsBefore;
      }).join();
      state.SetIterationTime(seconds);
   }
   state.counters["page_faults"] =
       static_cast<double>(pageFaults) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MapVmFailedHostOnThread)
    ->Args({64, 4000})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

} // namespace
