// Work items per second and post-to-run latency of the asio thread pool against a plain asio
// service run by the same number of threads, with empty items and with 10 us items.
#include "pelion/main/Config.h"
#include "pelion/system/ThreadControlPosix.h"
#include "pelion/system/ThreadPoolAsio.h"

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

using Clock = std::chrono::steady_clock;

constexpr int kThreads = 4;
constexpr int kBatch = 10000;
constexpr int kLatencySamples = 2000;

// Spins rather than sleeps, so the item holds its thread as real work would.
void BusyFor(int64_t microseconds) {
   if (microseconds == 0) {
      return;
   }
   auto until = Clock::now() + std::chrono::microseconds(microseconds);
   while (Clock::now() < until) {
   }
}

// Where the items go: the pool's QueueWork or a plain service's post.
using Post = std::function<void(std::function<void()>)>;

// The pool with exactly kThreads task threads and no I/O threads, so it neither grows past
// the plain service's thread count nor queues items that a thread could run.
Post PoolPost() {
   // The configuration stays, as the pool keeps its view.
   static Pelion::Ref<Pelion::Service::Config> config;
   static Pelion::Ref<Pelion::System::ThreadPoolAsio> pool = [] {
      Pelion::Service::CreateScratchConfig(config);
      Pelion::Ref<Pelion::Service::Config::View> view;
      config->GetView("pelion/threadPool", view);
      view->SetInt("TaskMin", kThreads);
      view->SetInt("TaskMax", kThreads);
      view->SetInt("IoMin", 0);
      view->SetInt("IoMax", 0);
      Pelion::Ref<Pelion::System::ThreadControl> control = new Pelion::System::ThreadControlPosix();
      Pelion::Ref<Pelion::System::ThreadPoolAsio> created;
      Pelion::System::ThreadPoolAsio::Create(view.Get(), control.Get(), created);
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
         for (int i = 0; i < kThreads; ++i) {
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
   const int64_t workUs = state.range(0);
   std::vector<double> samples;
   samples.reserve(kLatencySamples);
   for (auto _ : state) {
      samples.clear();
      for (int i = 0; i < kLatencySamples; ++i) {
         std::atomic<int64_t> latencyNs{-1};
         auto posted = Clock::now();
         post([&latencyNs, posted, workUs] {
            int64_t ns =
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - posted).count();
            BusyFor(workUs);
            latencyNs.store(ns, std::memory_order_release);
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

void BM_PoolThroughput(benchmark::State& state) {
   Throughput(state, PoolPost());
}
void BM_PlainThroughput(benchmark::State& state) {
   Throughput(state, PlainPost());
}
void BM_PoolLatency(benchmark::State& state) {
   Latency(state, PoolPost());
}
void BM_PlainLatency(benchmark::State& state) {
   Latency(state, PlainPost());
}

// The argument is the work of each item in microseconds.
BENCHMARK(BM_PoolThroughput)->Arg(0)->Arg(10)->UseRealTime();
BENCHMARK(BM_PlainThroughput)->Arg(0)->Arg(10)->UseRealTime();
BENCHMARK(BM_PoolLatency)->Arg(0)->Arg(10)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PlainLatency)->Arg(0)->Arg(10)->Iterations(3)->UseRealTime();

} // namespace
