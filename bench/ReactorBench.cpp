// The poll reactor against the epoll one: cross-thread posts, socket round trips and timers.
#include <benchmark/benchmark.h>

#include "pelion/system/ReactorPlatform.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace {

namespace asio = boost::asio;
using Pelion::System::GetReactorPlatform;
using Pelion::System::ReactorProbeDescriptors;

// Argument 0: epoll, as every io_context gets it here; 1: poll, forced by refusing the probe.
std::unique_ptr<asio::io_context> NewContext(const benchmark::State& state) {
   auto saved = GetReactorPlatform();
   if (state.range(0) == 1) {
      GetReactorPlatform().openProbeDescriptors = [] {
         return ReactorProbeDescriptors{{-1, -1, -1, -1, -1, -1}};
      };
   }
   auto io = std::make_unique<asio::io_context>();
   asio::use_service<asio::detail::reactor>(*io);
   GetReactorPlatform() = saved;
   return io;
}

void Label(benchmark::State& state) {
   state.SetLabel(state.range(0) == 1 ? "poll" : "epoll");
}

// One thread runs the context and waits in its reactor between items; the benchmark thread
// posts one item and waits for it to have run: post-to-run latency across threads.
void BM_PostToRunAcrossThreads(benchmark::State& state) {
   auto io = NewContext(state);
   auto work = asio::make_work_guard(*io);
   std::thread runner([&] { io->run(); });
   std::mutex mutex;
   std::condition_variable ran;
   bool done = false;
   for (auto _ : state) {
      asio::post(*io, [&] {
         std::lock_guard<std::mutex> hold(mutex);
         done = true;
         ran.notify_one();
      });
      std::unique_lock<std::mutex> hold(mutex);
      ran.wait(hold, [&] { return done; });
      done = false;
   }
   work.reset();
   io->stop();
   runner.join();
   state.SetItemsProcessed(state.iterations());
   Label(state);
}
BENCHMARK(BM_PostToRunAcrossThreads)->Arg(0)->Arg(1)->UseRealTime();

// One byte back and forth over a socket pair: every read waits for readiness.
void BM_SocketPairRoundTrip(benchmark::State& state) {
   auto io = NewContext(state);
   asio::local::stream_protocol::socket a(*io), b(*io);
   asio::local::connect_pair(a, b);
   auto work = asio::make_work_guard(*io);
   char ping = 'p', echo = 0, pong = 0;
   std::function<void()> bounce = [&] {
      b.async_read_some(asio::buffer(&echo, 1), [&](const boost::system::error_code& e, size_t) {
         if (!e) {
            b.async_write_some(asio::buffer(&echo, 1),
                               [&](const boost::system::error_code&, size_t) { bounce(); });
         }
      });
   };
   bounce();
   for (auto _ : state) {
      bool back = false;
      a.async_read_some(asio::buffer(&pong, 1),
                        [&](const boost::system::error_code&, size_t) { back = true; });
      a.async_write_some(asio::buffer(&ping, 1), [](const boost::system::error_code&, size_t) {});
      while (!back) {
         io->run_one();
      }
   }
   b.cancel();
   io->poll();
   state.SetItemsProcessed(state.iterations());
   Label(state);
}
BENCHMARK(BM_SocketPairRoundTrip)->Arg(0)->Arg(1);

// A timer armed for now and waited for, again and again: the timer queue path.
void BM_ExpiredTimer(benchmark::State& state) {
   auto io = NewContext(state);
   auto work = asio::make_work_guard(*io);
   asio::steady_timer timer(*io);
   for (auto _ : state) {
      timer.expires_after(std::chrono::nanoseconds(0));
      bool fired = false;
      timer.async_wait([&](const boost::system::error_code&) { fired = true; });
      while (!fired) {
         io->run_one();
      }
   }
   state.SetItemsProcessed(state.iterations());
   Label(state);
}
BENCHMARK(BM_ExpiredTimer)->Arg(0)->Arg(1);

} // namespace
