// A log-style message with four arguments: the "%1" formatter against ostringstream and snprintf.
#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <string>

#include "pelion/core/Formatter.h"

namespace {

const char* const kTag = "[ClusterManager::OnHostState]";
const std::string kHost = "host-17.cluster.example";
const int32_t kState = 3;

// Each variant builds a new std::string, as a log entry or an exception text does.
void BM_FormatString(benchmark::State& state) {
   int64_t elapsed = 1234567;
   for (auto _ : state) {
      std::string text = Pelion::FormatString("%1 Host %2 changed to state %3 after %4 us", kTag,
                                              kHost, kState, elapsed++);
      benchmark::DoNotOptimize(text);
   }
}
BENCHMARK(BM_FormatString);

// The logging path: the text is appended to a buffer that is kept between entries.
void BM_FormatIntoReused(benchmark::State& state) {
   int64_t elapsed = 1234567;
   std::string text;
   for (auto _ : state) {
      text.clear();
      Pelion::FormatInto(text, "%1 Host %2 changed to state %3 after %4 us", kTag, kHost, kState,
                         elapsed++);
      benchmark::DoNotOptimize(text);
   }
}
BENCHMARK(BM_FormatIntoReused);

void BM_Ostringstream(benchmark::State& state) {
   int64_t elapsed = 1234567;
   for (auto _ : state) {
      std::ostringstream out;
      out << kTag << " Host " << kHost << " changed to state " << kState << " after " << elapsed++
          << " us";
      std::string text = out.str();
      benchmark::DoNotOptimize(text);
   }
}
BENCHMARK(BM_Ostringstream);

void BM_Snprintf(benchmark::State& state) {
   int64_t elapsed = 1234567;
   for (auto _ : state) {
      char buffer[256];
      const int n = std::snprintf(buffer, sizeof buffer,
                                  "%s Host %s changed to state %" PRId32 " after %" PRId64 " us",
                                  kTag, kHost.c_str(), kState, elapsed++);
      std::string text(buffer, static_cast<size_t>(n));
      benchmark::DoNotOptimize(text);
   }
}
BENCHMARK(BM_Snprintf);

} // namespace
