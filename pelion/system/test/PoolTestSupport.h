// What the thread-pool tests share: a thread control that records what the pool asks of it,
// a capture of the default logger's entries, and a pool fixture.
#pragma once

#include <gtest/gtest.h>

#include "pelion/core/Config.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Writer.h"
#include "pelion/system/ThreadControlPosix.h"
#include "pelion/system/ThreadPoolAsio.h"
#include "testsupport/DefaultLogCapture.h"
#include "testsupport/Waits.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Pelion::System::Testing {

// Starts real threads and notes their stack sizes and names. A thread counts as ended once
// its body, with everything the body held, is gone.
class RecordingThreadControl : public ThreadControl, public ObjectImpl {
public:
   void Init(Service::Config::View* config, Service::Logger* logger) override {
      std::lock_guard<std::mutex> hold(mutex);
      inits.emplace_back(config, logger);
   }
   void Shutdown() override {
      std::function<void()> observer;
      {
         std::lock_guard<std::mutex> hold(mutex);
         ++shutdowns;
         observer = onShutdown;
      }
      if (observer) {
         observer();
      }
   }
   int32_t GetThreadsToJoin() override { return 0; }
   void CreateThread(const Functor<void>& body, int64_t stackSizeKiB, Ref<Thread>& out) override {
      {
         std::lock_guard<std::mutex> hold(mutex);
         ++started;
         ++live;
         stackSizes.push_back(stackSizeKiB);
      }
      Ref<RecordingThreadControl> self(this);
      try {
         posix->CreateThread(
             [self, inner = body]() mutable {
                {
                   Functor<void> run = std::move(inner);
                   run();
                }
                self->Ended();
             },
             stackSizeKiB, out);
      } catch (...) {
         Ended();
         throw;
      }
   }
   void ThreadEnlisted() override {}
   void ThreadDelisted() override {}
   void SetThreadName(const std::string& name) override {
      {
         std::lock_guard<std::mutex> hold(mutex);
         names.push_back(name);
      }
      posix->SetThreadName(name);
   }
   int32_t GetMaxFdsPerThread() override { return maxFds; }
   void CreateWakeupPipe(int32_t& readEnd, int32_t& writeEnd) override {
      posix->CreateWakeupPipe(readEnd, writeEnd);
   }
   void SignalWakeup(int32_t writeEnd) override { posix->SignalWakeup(writeEnd); }
   void DrainWakeup(int32_t readEnd) override { posix->DrainWakeup(readEnd); }
   void Poll(const std::vector<std::pair<int32_t, int32_t>>& items,
             std::vector<int32_t>& ready) override {
      posix->Poll(items, ready);
   }

   int Started() {
      std::lock_guard<std::mutex> hold(mutex);
      return started;
   }
   std::vector<int64_t> StackSizes() {
      std::lock_guard<std::mutex> hold(mutex);
      return stackSizes;
   }
   int CountNamed(const std::string& name) {
      std::lock_guard<std::mutex> hold(mutex);
      return static_cast<int>(std::count(names.begin(), names.end(), name));
   }
   bool WaitUntilAllEnded() {
      std::unique_lock<std::mutex> hold(mutex);
      return changed.wait_for(hold, KelTest::kMustHappen, [this] { return live == 0; });
   }

   // What the pools handed to Init, in order.
   std::vector<std::pair<Service::Config::View*, Service::Logger*>> Inits() {
      std::lock_guard<std::mutex> hold(mutex);
      return inits;
   }
   int Shutdowns() {
      std::lock_guard<std::mutex> hold(mutex);
      return shutdowns;
   }

   // Set before the pool registers descriptors.
   int32_t maxFds = 8192;
   // Runs inside Shutdown; set before the pool stops.
   std::function<void()> onShutdown;

private:
   void Ended() {
      std::lock_guard<std::mutex> hold(mutex);
      --live;
      changed.notify_all();
   }

   const Ref<ThreadControlPosix> posix{new ThreadControlPosix()};
   std::mutex mutex;
   std::condition_variable changed;
   int started = 0;
   int live = 0;
   int shutdowns = 0;
   std::vector<std::pair<Service::Config::View*, Service::Logger*>> inits;
   std::vector<int64_t> stackSizes;
   std::vector<std::string> names;
};

// Rides in a bound handler: counts the copies made of it, and lets the test see when the last
// one is gone.
struct HandlerProbe {
   HandlerProbe() = default;
   HandlerProbe(const HandlerProbe& other) : copies(other.copies), life(other.life) { ++*copies; }
   HandlerProbe(HandlerProbe&&) = default;
   HandlerProbe& operator=(const HandlerProbe&) = delete;
   HandlerProbe& operator=(HandlerProbe&&) = delete;

   std::shared_ptr<std::atomic<int>> copies = std::make_shared<std::atomic<int>>(0);
   std::shared_ptr<int> life = std::make_shared<int>(0);
};

// Builds asio pools from a scratch configuration and enlists the test thread in the first
// one, as streams and timers need a pool thread. Every pool is shut down at the end and its
// threads are waited for, so no test leaves threads behind.
class AsioPoolTest : public testing::Test {
protected:
   AsioPoolTest() {
      Service::CreateScratchConfig(config);
      config->GetView("pelion/threadPool", settings);
   }

   ThreadPoolAsio* StartPool() {
      Ref<ThreadPoolAsio> pool;
      ThreadPoolAsio::Create(settings.Get(), control.Get(), pool);
      if (pools.empty()) {
         pool->EnlistThread();
      }
      pools.push_back(pool);
      return pool.Get();
   }

   void TearDown() override { StopPools(); }

   // Until no handler runs, so that the next one's group shows alone in ToString.
   static bool WaitUntilNothingRuns(ThreadPool* pool) {
      return KelTest::WaitUntil(
          [pool] { return pool->ToString().find("busy_io:0, busy_long:0]") != std::string::npos; });
   }

   // Lets what the pools were handed so far run: a completion still queued when a pool stops
   // never runs, and a stream's stored callback would then keep the stream alive past the
   // test. Each round's marker runs behind what was queued before it, and what that runs may
   // queue more.
   void DrainPools() {
      for (int round = 0; round < 3; ++round) {
         for (const Ref<ThreadPoolAsio>& pool : pools) {
            auto ran = std::make_shared<KelTest::ThreadTestFlag>();
            pool->QueueWork([ran] { ran->Raise(); });
            EXPECT_TRUE(ran->WaitFor(KelTest::kMustHappen));
            EXPECT_TRUE(WaitUntilNothingRuns(pool.Get()));
         }
      }
   }

   // Shuts every pool down and waits until their threads have ended.
   void StopPools() {
      for (const Ref<ThreadPoolAsio>& pool : pools) {
         pool->Shutdown();
      }
      if (!pools.empty()) {
         pools.front()->DelistThread();
      }
      EXPECT_TRUE(control->WaitUntilAllEnded());
      pools.clear();
   }

   // The entries of the pools' loggers (children of the default logger); a test may start a
   // fresh capture.
   std::unique_ptr<KelTest::DefaultLogCapture> log = std::make_unique<KelTest::DefaultLogCapture>();
   Ref<Service::Config> config;
   Ref<Service::Config::View> settings;
   Ref<RecordingThreadControl> control{new RecordingThreadControl()};
   std::vector<Ref<ThreadPoolAsio>> pools;
};

} // namespace Pelion::System::Testing
