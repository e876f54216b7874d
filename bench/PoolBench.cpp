// Work items per second and post-to-run latency of the asio thread pool against a plain asio
// service run by the same number of threads, with empty items and with 10 us items, with the
// epoll reactor and with the poll reactor.
#include "bench/PoolBenchSupport.h"
#include "pelion/system/ThreadControlPosix.h"
#include "pelion/system/ThreadPoolAsio.h"

namespace {

using namespace PoolBench;
using namespace Pelion;

// The pool with exactly kThreads task threads and no I/O threads, so it neither grows past
// the plain service's thread count nor queues items that a thread could run. One per reactor.
Post PoolPost(int64_t reactor) {
   static Ref<System::ThreadPoolAsio> pools[2];
   if (!pools[reactor]) {
      Ref<Service::Config::View> view = PoolSettings();
      view->SetInt("IoMin", 0);
      view->SetInt("IoMax", 0);
      Ref<System::ThreadControl> control = new System::ThreadControlPosix();
      System::ThreadPoolAsio::Create(view.Get(), control.Get(), pools[reactor]);
      ChooseReactor(pools[reactor]->GetIoService(), reactor);
   }
   System::ThreadPoolAsio* pool = pools[reactor].Get();
   return [pool](std::function<void()> item) { pool->QueueWork(item); };
}

// Arguments: the work of each item in microseconds, and the reactor.
void BM_PoolThroughput(benchmark::State& state) {
   state.SetLabel(ReactorName(state.range(1)));
   Throughput(state, PoolPost(state.range(1)), state.range(0));
}
void BM_PlainThroughput(benchmark::State& state) {
   state.SetLabel(ReactorName(state.range(1)));
   Throughput(state, PlainPost(state.range(1)), state.range(0));
}
void BM_PoolLatency(benchmark::State& state) {
   state.SetLabel(ReactorName(state.range(1)));
   Latency(state, PoolPost(state.range(1)), state.range(0));
}
void BM_PlainLatency(benchmark::State& state) {
   state.SetLabel(ReactorName(state.range(1)));
   Latency(state, PlainPost(state.range(1)), state.range(0));
}

const std::vector<std::vector<int64_t>> kCases = {{0, 10}, {kEpoll, kPoll}};
BENCHMARK(BM_PoolThroughput)->ArgsProduct(kCases)->UseRealTime();
BENCHMARK(BM_PlainThroughput)->ArgsProduct(kCases)->UseRealTime();
BENCHMARK(BM_PoolLatency)->ArgsProduct(kCases)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PlainLatency)->ArgsProduct(kCases)->Iterations(3)->UseRealTime();

} // namespace
