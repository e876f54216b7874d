// Work items per second and post-to-run latency of the fair pool against the asio pool and a
// plain asio service, each with four threads for the items, with empty and 10 us items.
#include "bench/PoolBenchSupport.h"
#include "pelion/system/ThreadControlPosix.h"
#include "pelion/system/ThreadPoolAsio.h"
#include "pelion/system/ThreadPoolFair.h"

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

BENCHMARK(BM_FairThroughput)->Arg(0)->Arg(10)->UseRealTime();
BENCHMARK(BM_AsioThroughput)->Arg(0)->Arg(10)->UseRealTime();
BENCHMARK(BM_PlainThroughput)->Arg(0)->Arg(10)->UseRealTime();
BENCHMARK(BM_FairLatency)->Arg(0)->Iterations(3)->UseRealTime();
BENCHMARK(BM_AsioLatency)->Arg(0)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PlainLatency)->Arg(0)->Iterations(3)->UseRealTime();

} // namespace
