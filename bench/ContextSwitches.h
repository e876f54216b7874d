// The process's voluntary context switches over a benchmark's loop, per item: each is a thread
// of either side that blocked and was woken again, so they count the hand-offs per call or
// write, on the project's side and the baseline's alike.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>

namespace KelBench {

class SwitchCount {
public:
   SwitchCount() : start(Now()) {}
   // The counter "switches_per_item": switches since construction over `items`.
   void Report(benchmark::State& state, int64_t items) const {
      if (items > 0) {
         state.counters["switches_per_item"] =
             static_cast<double>(Now() - start) / static_cast<double>(items);
      }
   }

private:
   static int64_t Now() {
      // RUSAGE_SELF sums every thread of the process, the ended ones too.
      rusage usage{};
      getrusage(RUSAGE_SELF, &usage);
      return usage.ru_nvcsw;
   }
   int64_t start;
};

} // namespace KelBench
