// A process-wide thread pool for tests, a guard that makes the calling thread one of its
// threads, so that work started "on the calling thread's pool" has a real pool to go to, and a
// wait for the rolled-file compressor's worker.
#pragma once

#include "pelion/core/Config.h"
#include "pelion/core/Ref.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/system/RolledFileCompressor.h"
#include "pelion/system/ThreadPool.h"
#include "testsupport/Waits.h"

#include <chrono>
#include <memory>

namespace Pelion::System::TestSupport {

// Created on first use and never shut down: work queued on it, such as the process's
// compression worker, may run until the process exits.
inline ThreadPool* GetTestThreadPool() {
   static Ref<ThreadPool>* const pool = [] {
      Ref<Service::Config> config;
      Service::CreateScratchConfig(config);
      Ref<Service::Config::View> view;
      config->GetView("pelion/threadPool", view);
      auto* created = new Ref<ThreadPool>();
      GetSystemFactory()->CreateThreadPool(view.Get(), *created);
      return created;
   }();
   return pool->Get();
}

// Enlists the calling thread in the test pool while it lives; guards nest.
class AsPoolThread {
public:
   AsPoolThread() { GetTestThreadPool()->EnlistThread(); }
   ~AsPoolThread() { GetTestThreadPool()->DelistThread(); }
   AsPoolThread(const AsPoolThread&) = delete;
   AsPoolThread& operator=(const AsPoolThread&) = delete;
};

// True when the compressor has run every job posted before (its jobs run in order).
inline bool WaitForCompressor() {
   auto done = std::make_shared<KelTest::ThreadTestFlag>();
   AsPoolThread poolThread;
   RolledFileCompressor::Get().Post([done] { done->Raise(); });
   return done->WaitFor(std::chrono::seconds(30));
}

} // namespace Pelion::System::TestSupport
