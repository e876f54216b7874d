// Str_Snprintf against glibc's snprintf on a mix of integer, string and float formats.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "lib/string/str.h"

namespace {

// One round formats each kind once, as log lines and messages do.
template <typename Fn> void Round(Fn format, char* buf, size_t size, int i) {
   benchmark::DoNotOptimize(format(buf, size, "%d items in %s", i, "queue"));
   benchmark::DoNotOptimize(format(buf, size, "[%08x] %-12s|%5u", i * 2654435761u, "tag", i));
   benchmark::DoNotOptimize(
       format(buf, size, "%lld/%llu %ld", -1234567890123LL, 9876543210ULL, static_cast<long>(i)));
   benchmark::DoNotOptimize(format(buf, size, "%s:%d %s", "file.cpp", 1234, "message text"));
   benchmark::DoNotOptimize(format(buf, size, "%.3f ms, %g%%", i * 0.001234, 99.5));
   benchmark::DoNotOptimize(format(buf, size, "%e %.2f", 6.02214076e23, -3.14159));
}

void BM_Str_Snprintf(benchmark::State& state) {
   char buf[256];
   int i = 0;
   for (auto _ : state) {
      Round(Str_Snprintf, buf, sizeof buf, i++);
   }
}
BENCHMARK(BM_Str_Snprintf);

void BM_LibcSnprintf(benchmark::State& state) {
   char buf[256];
   int i = 0;
   for (auto _ : state) {
      Round(snprintf, buf, sizeof buf, i++);
   }
}
BENCHMARK(BM_LibcSnprintf);

} // namespace
