// What the thread-pool benchmarks share: items that hold their thread, a plain asio service
// to compare with, the reactor choice, and the throughput and latency loops.
#pragma once

#include "pelion/core/Config.h"
#include "pelion/system/ReactorPlatform.h"

#include <benchmark/benchmark.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace PoolBench {

using Clock = std::chrono::steady_clock;

// Threads that run items, in every pool and in the plain service.
constexpr int kThreads = 4;
constexpr int kBatch = 10000;
constexpr int kLatencySamples = 2000;

enum Reactor { kEpoll = 0, kPoll = 1 };

inline const char* ReactorName(int64_t reactor) {
   return reactor == kPoll ? "poll" : "epoll";
}

// Spins rather than sleeps, so the item holds its thread as real work would.
inline void BusyFor(int64_t microseconds) {
   if (microseconds == 0) {
      return;
   }
   auto until = Clock::now() + std::chrono::microseconds(microseconds);
   while (Clock::now() < until) {
   }
}

// Where the items go: a pool's QueueWork or a plain service's post.
using Post = std::function<void(std::function<void()>)>;

// Gives `service` its reactor now, the poll one when asked by refusing the epoll probe; the
// service's idle threads then wait in it, as the pools' do once sockets exist.
inline void ChooseReactor(boost::asio::io_context& service, int64_t reactor) {
   using Pelion::System::GetReactorPlatform;
   auto saved = GetReactorPlatform();
   if (reactor == kPoll) {
      GetReactorPlatform().openProbeDescriptors = [] {
         return Pelion::System::ReactorProbeDescriptors{{-1, -1, -1, -1, -1, -1}};
      };
   }
   boost::asio::use_service<boost::asio::detail::reactor>(service);
   GetReactorPlatform() = saved;
}

// A thread-pool section with kThreads task threads; the configuration stays, as the pools
// keep their view.
inline Pelion::Ref<Pelion::Service::Config::View> PoolSettings() {
   static std::vector<Pelion::Ref<Pelion::Service::Config>> kept;
   Pelion::Ref<Pelion::Service::Config> config;
   Pelion::Service::CreateScratchConfig(config);
   kept.push_back(config);
   Pelion::Ref<Pelion::Service::Config::View> view;
   config->GetView("pelion/threadPool", view);
   view->SetInt("TaskMin", kThreads);
   view->SetInt("TaskMax", kThreads);
   return view;
}

// A plain service run by kThreads threads, one per reactor; never destroyed, as its threads
// run until the process ends.
inline Post PlainPost(int64_t reactor) {
   struct Plain {
      boost::asio::io_context service;
      boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
          service.get_executor()};
      std::vector<std::thread> threads;
      explicit Plain(int64_t reactor) {
         ChooseReactor(service, reactor);
         for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([this] { service.run(); });
         }
      }
   };
   static Plain* plains[2] = {};
   if (plains[reactor] == nullptr) {
      plains[reactor] = new Plain(reactor);
   }
   Plain* plain = plains[reactor];
   return
       [plain](std::function<void()> item) { boost::asio::post(plain->service, std::move(item)); };
}

// Batches of kBatch items of `workUs` each; "post_ns" is the poster's cost per item.
inline void Throughput(benchmark::State& state, const Post& post, int64_t workUs) {
   int64_t postNs = 0;
   for (auto _ : state) {
      std::atomic<int> left{kBatch};
      auto start = Clock::now();
      for (int i = 0; i < kBatch; ++i) {
         post([&left, workUs] {
            BusyFor(workUs);
            left.fetch_sub(1, std::memory_order_release);
         });
      }
      postNs += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
      while (left.load(std::memory_order_acquire) > 0) {
         std::this_thread::yield();
      }
   }
   state.SetItemsProcessed(state.iterations() * kBatch);
   state.counters["post_ns"] =
       static_cast<double>(postNs) / static_cast<double>(state.iterations() * kBatch);
}

// One item at a time, so each sample is the hand-over to an idle thread.
inline void Latency(benchmark::State& state, const Post& post, int64_t workUs) {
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

} // namespace PoolBench
