// Work items per second and post-to-run latency of the fair pool against the asio pool and a
// plain asio service, each with four threads for the items, with empty and 10 us items.
#include "bench/PoolBenchSupport.h"
#include "pelion/system/ThreadControlPosix.h"
#include "pelion/system/ThreadPoolAsio.h"
#include "pelion/system/ThreadPoolFair.h"

#include <time.h>

namespace {

using namespace PoolBench;
using namespace Pelion;

// TaskMax 4 gives six workers, two of which the scheduler keeps for the higher default
// levels, so four long tasks run at once.
Post FairPost() {
   static Ref<System::ThreadPoolFair> pool = [] {
      Ref<System::ThreadControl> control = new System::ThreadControlPosix();
      Ref<System::ThreadPoolFair> created;
      System::ThreadPoolFair::Create(PoolSettings().Get(), control.Get(), created);
      return created;
   }();
   return [](std::function<void()> item) { pool->QueueWork(item); };
}

// No I/O threads, so that the asio pool neither grows past four threads nor queues items.
Post AsioPost() {
   static Ref<System::ThreadPoolAsio> pool = [] {
      Ref<Service::Config::View> view = PoolSettings();
      view->SetInt("IoMin", 0);
      view->SetInt("IoMax", 0);
      Ref<System::ThreadControl> control = new System::ThreadControlPosix();
      Ref<System::ThreadPoolAsio> created;
      System::ThreadPoolAsio::Create(view.Get(), control.Get(), created);
      return created;
   }();
   return [](std::function<void()> item) { pool->QueueWork(item); };
}

// The argument is the work of each item in microseconds.
void BM_FairThroughput(benchmark::State& state) {
   Throughput(state, FairPost(), state.range(0));
}
void BM_AsioThroughput(benchmark::State& state) {
   Throughput(state, AsioPost(), state.range(0));
}
void BM_PlainThroughput(benchmark::State& state) {
   Throughput(state, PlainPost(kEpoll), state.range(0));
}
void BM_FairLatency(benchmark::State& state) {
   Latency(state, FairPost(), state.range(0));
}
void BM_AsioLatency(benchmark::State& state) {
   Latency(state, AsioPost(), state.range(0));
}
void BM_PlainLatency(benchmark::State& state) {
   Latency(state, PlainPost(kEpoll), state.range(0));
}

// The process's CPU while the fair pool sits idle after a burst of items, in percent of one
// core, over the argument's milliseconds: once the work is done its threads must sleep.
void BM_FairIdleCpu(benchmark::State& state) {
   Post post = FairPost();
   double percent = 0;
   for (auto _ : state) {
      std::atomic<int> left{kThreads * 10};
      for (int i = left.load(); i > 0; --i) {
         post([&left] { left.fetch_sub(1, std::memory_order_release); });
      }
      while (left.load(std::memory_order_acquire) > 0) {
         std::this_thread::yield();
      }
      auto cpu = [] {
         timespec now{};
         clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
         return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
      };
      double before = cpu();
      auto start = Clock::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
      double wallNs = static_cast<double>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
      percent = 100.0 * (cpu() - before) / wallNs;
   }
   state.counters["cpu_pct"] = percent;
}

BENCHMARK(BM_FairThroughput)->Arg(0)->Arg(10)->UseRealTime();
BENCHMARK(BM_AsioThroughput)->Arg(0)->Arg(10)->UseRealTime();
BENCHMARK(BM_PlainThroughput)->Arg(0)->Arg(10)->UseRealTime();
BENCHMARK(BM_FairLatency)->Arg(0)->Iterations(3)->UseRealTime();
BENCHMARK(BM_AsioLatency)->Arg(0)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PlainLatency)->Arg(0)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FairIdleCpu)->Arg(10000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
