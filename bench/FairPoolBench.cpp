// Work items per second and post-to-run latency of the fair pool against the asio pool and a
// plain asio service, each with four threads for the items, with empty and 10 us items.
#include "pelion/main/Config.h"
#include "pelion/system/ThreadControlPosix.h"
#include "pelion/system/ThreadPoolAsio.h"
#include "pelion/system/ThreadPoolFair.h"

#include <benchmark/benchmark.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace Pelion;
using Clock = std::chrono::steady_clock;

constexpr int kTaskThreads = 4;
constexpr int kBatch = 10000;
constexpr int kLatencySamples = 2000;

void BusyFor(int64_t microseconds) {
   if (microseconds == 0) {
      return;
   }
   auto until = Clock::now() + std::chrono::microseconds(microseconds);
   while (Clock::now() < until) {
   }
}

using Post = std::function<void(std::function<void()>)>;

// Four task threads for each pool; the configuration stays, as the pools keep their view.
Ref<Service::Config::View> PoolSettings() {
   static std::vector<Ref<Service::Config>> kept;
   Ref<Service::Config> config;
   Service::CreateScratchConfig(config);
   kept.push_back(config);
   Ref<Service::Config::View> view;
   config->GetView("pelion/threadPool", view);
   view->SetInt("TaskMin", kTaskThreads);
   view->SetInt("TaskMax", kTaskThreads);
   return view;
}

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

Post PlainPost() {
   struct Plain {
      boost::asio::io_context service;
      boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
          service.get_executor()};
      std::vector<std::thread> threads;
      Plain() {
         for (int i = 0; i < kTaskThreads; ++i) {
            threads.emplace_back([this] { service.run(); });
         }
      }
   };
   // Never destroyed: its threads run until the process ends.
   static Plain* plain = new Plain();
   return [](std::function<void()> item) { boost::asio::post(plain->service, std::move(item)); };
}

void Throughput(benchmark::State& state, const Post& post) {
   const int64_t workUs = state.range(0);
   for (auto _ : state) {
      std::atomic<int> left{kBatch};
      for (int i = 0; i < kBatch; ++i) {
         post([&left, workUs] {
            BusyFor(workUs);
            left.fetch_sub(1, std::memory_order_release);
         });
      }
      while (left.load(std::memory_order_acquire) > 0) {
         std::this_thread::yield();
      }
   }
   state.SetItemsProcessed(state.iterations() * kBatch);
}

// One item at a time, so each sample is the hand-over to an idle thread.
void Latency(benchmark::State& state, const Post& post) {
   std::vector<double> samples;
   samples.reserve(kLatencySamples);
   for (auto _ : state) {
      samples.clear();
      for (int i = 0; i < kLatencySamples; ++i) {
         std::atomic<int64_t> latencyNs{-1};
         auto posted = Clock::now();
         post([&latencyNs, posted] {
            latencyNs.store(
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - posted).count(),
                std::memory_order_release);
         });
         while (latencyNs.load(std::memory_order_acquire) < 0) {
         }
         samples.push_back(static_cast<double>(latencyNs.load()) / 1000.0);
      }
   }
   std::sort(samples.begin(), samples.end());
   state.counters["p50_us"] = samples[samples.size() / 2];
   state.counters["p99_us"] = samples[samples.size() * 99 / 100];
}

void BM_FairThroughput(benchmark::State& state) {
   Throughput(state, FairPost());
}
void BM_AsioThroughput(benchmark::State& state) {
   Throughput(state, AsioPost());
}
void BM_PlainThroughput(benchmark::State& state) {
   Throughput(state, PlainPost());
}
void BM_FairLatency(benchmark::State& state) {
   Latency(state, FairPost());
}
void BM_AsioLatency(benchmark::State& state) {
   Latency(state, AsioPost());
}
void BM_PlainLatency(benchmark::State& state) {
   Latency(state, PlainPost());
}

// The argument is the work of each item in microseconds.
BENCHMARK(BM_FairThroughput)->Arg(0)->Arg(10)->UseRealTime();
BENCHMARK(BM_AsioThroughput)->Arg(0)->Arg(10)->UseRealTime();
BENCHMARK(BM_PlainThroughput)->Arg(0)->Arg(10)->UseRealTime();
BENCHMARK(BM_FairLatency)->Iterations(3)->UseRealTime();
BENCHMARK(BM_AsioLatency)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PlainLatency)->Iterations(3)->UseRealTime();

} // namespace
