// The process-wide worker that compresses rolled files.
#include "pelion/system/RolledFileCompressor.h"

#include "pelion/core/MutexLocker.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/system/BlockingRegion.h"
#include "pelion/system/CompressionWorkerStart.h"

#include <cstdlib>
#include <exception>
#include <utility>

namespace Pelion::System {

RolledFileCompressor& RolledFileCompressor::Get() {
   static RolledFileCompressor* const worker = [] {
      auto* created = new RolledFileCompressor();
      std::atexit([] { Get().Stop(); });
      return created;
   }();
   return *worker;
}

RolledFileCompressor::RolledFileCompressor() {
   GetSystemFactory()->CreateMutex(mutex);
}

void RolledFileCompressor::Post(const Functor<void>& job) {
   bool expected = false;
   if (started.compare_exchange_strong(expected, true)) {
      try {
         StartCompressionWorker([this] { Run(); });
      } catch (...) {
         // The next job tries again.
         started = false;
         throw;
      }
   }
   NativeMutexLocker hold(queueMutex);
   jobs.push_back(job);
   queued.Signal();
}

void RolledFileCompressor::Run() {
   MutexLocker lock(*mutex);
   Functor<void> job;
   while (Next(job)) {
      try {
         job();
      } catch (const std::exception&) {
      }
   }
}

bool RolledFileCompressor::Next(Functor<void>& job) {
   NativeMutexLocker hold(queueMutex);
   if (jobs.empty() && !stopped) {
      // Idle for most of the log's life on a pool thread, which the pool then leaves out of
      // its count.
      BlockingRegion idle("the log compressor's wait for work", nullptr);
      while (jobs.empty() && !stopped) {
         queued.Wait(queueMutex);
      }
   }
   if (stopped) {
      return false;
   }
   job = std::move(jobs.front());
   jobs.pop_front();
   return true;
}

void RolledFileCompressor::Stop() {
   NativeMutexLocker hold(queueMutex);
   // Queued jobs stay where they are, never run: they may hold objects gone at exit.
   stopped = true;
   queued.Broadcast();
}

} // namespace Pelion::System
