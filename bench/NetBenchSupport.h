// What the stream and socket benchmarks share: the system's pool and a plain io_context with
// the same number of threads, and a counter of completions to wait on.
#pragma once

#include "pelion/core/Config.h"
#include "pelion/system/ThreadControlPosix.h"
#include "pelion/system/ThreadPoolAsio.h"
#include "testsupport/LoopbackPort.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace NetBench {

constexpr int kThreads = 4;

using KelTest::FreeLoopbackPort;

// As the program's start-up leaves the process: a peer's close is an error, not a signal.
inline void IgnoreSigpipe() {
   static const bool done = [] { return signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
   (void)done;
}

// A pool with fixed numbers of task and I/O threads over a scratch configuration, which
// `config` keeps for the pool's life; the calling thread is enlisted.
inline Pelion::Ref<Pelion::System::ThreadPoolAsio>
StartPool(Pelion::Ref<Pelion::Service::Config>& config, int taskThreads, int ioThreads) {
   using namespace Pelion;
   Service::CreateScratchConfig(config);
   Ref<Service::Config::View> view;
   config->GetView("pelion/threadPool", view);
   view->SetInt("TaskMin", taskThreads);
   view->SetInt("TaskMax", taskThreads);
   view->SetInt("IoMin", ioThreads);
   view->SetInt("IoMax", ioThreads);
   Ref<System::ThreadControl> control = new System::ThreadControlPosix();
   Ref<System::ThreadPoolAsio> created;
   System::ThreadPoolAsio::Create(view.Get(), control.Get(), created);
   created->EnlistThread();
   return created;
}

// The pool with kThreads threads in all (one task thread, the others for I/O); the bench
// thread is enlisted, as streams and sockets are made on pool threads.
inline Pelion::System::ThreadPoolAsio* Pool() {
   static Pelion::Ref<Pelion::Service::Config> config;
   static Pelion::Ref<Pelion::System::ThreadPoolAsio> pool = [] {
      IgnoreSigpipe();
      return StartPool(config, 1, kThreads - 1);
   }();
   return pool.Get();
}

// kThreads threads running one io_context. At exit the threads are stopped and joined before
// the service goes: a thread still inside it would run on freed memory.
inline boost::asio::io_context& PlainService() {
   struct Plain {
      boost::asio::io_context io;
      boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
          io.get_executor()};
      std::vector<std::thread> threads;
      Plain() {
         IgnoreSigpipe();
         for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([this] { io.run(); });
         }
      }
      ~Plain() {
         work.reset();
         io.stop();
         for (std::thread& thread : threads) {
            thread.join();
         }
      }
   };
   static Plain plain;
   return plain.io;
}

// Counts signals; a wait takes `count` of them.
class Done {
public:
   void Signal() {
      std::lock_guard<std::mutex> hold(mutex);
      ++signals;
      changed.notify_all();
   }
   void Wait(int count = 1) {
      std::unique_lock<std::mutex> hold(mutex);
      changed.wait(hold, [&] { return signals >= count; });
      signals -= count;
   }

private:
   std::mutex mutex;
   std::condition_variable changed;
   int signals = 0;
};

} // namespace NetBench
