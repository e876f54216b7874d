// What the stream and socket benchmarks share: the system's pool and a plain io_context with
// the same number of threads, and a counter of completions to wait on.
#pragma once

#include "pelion/main/Config.h"
#include "pelion/system/ThreadControlPosix.h"
#include "pelion/system/ThreadPoolAsio.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace NetBench {

constexpr int kThreads = 4;

// As the program's start-up leaves the process: a peer's close is an error, not a signal.
inline void IgnoreSigpipe() {
   static const bool done = [] { return signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
   (void)done;
}

// The pool with kThreads threads in all (one task thread, the others for I/O); the bench
// thread is enlisted, as streams and sockets are made on pool threads.
inline Pelion::System::ThreadPoolAsio* Pool() {
   using namespace Pelion;
   static Ref<Service::Config> config;
   static Ref<System::ThreadPoolAsio> pool = [] {
      IgnoreSigpipe();
      Service::CreateScratchConfig(config);
      Ref<Service::Config::View> view;
      config->GetView("pelion/threadPool", view);
      view->SetInt("TaskMin", 1);
      view->SetInt("TaskMax", 1);
      view->SetInt("IoMin", kThreads - 1);
      view->SetInt("IoMax", kThreads - 1);
      Ref<System::ThreadControl> control = new System::ThreadControlPosix();
      Ref<System::ThreadPoolAsio> created;
      System::ThreadPoolAsio::Create(view.Get(), control.Get(), created);
      created->EnlistThread();
      return created;
   }();
   return pool.Get();
}

// kThreads threads running one io_context.
inline boost::asio::io_context& PlainService() {
   static boost::asio::io_context io;
   static const bool started = [] {
      IgnoreSigpipe();
      static auto work = boost::asio::make_work_guard(io);
      for (int i = 0; i < kThreads; ++i) {
         std::thread([] { io.run(); }).detach();
      }
      return true;
   }();
   (void)started;
   return io;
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
