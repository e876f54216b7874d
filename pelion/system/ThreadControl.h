// How the thread pools start threads and build their poll threads.
#pragma once

#include "pelion/core/Config.h"
#include "pelion/core/Functor.h"
#include "pelion/core/Logger.h"
#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"
#include "pelion/core/Thread.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Pelion::System {

// Every thread of the process is started here. The pools receive one from the system factory
// and tests hand them another. Thread safe.
class ThreadControl : public virtual Object {
public:
   // Descriptor kinds for Poll.
   static constexpr int32_t kPollRead = 1;
   static constexpr int32_t kPollWrite = 2;

   // Applies the thread settings of the pool's section (null: none); a pool calls it while it
   // is constructed, with its own logger.
   virtual void Init(Service::Config::View* config, Service::Logger* logger) = 0;
   // Stops what runs beside the pools' work; a pool calls it first thing when it stops.
   virtual void Shutdown() = 0;
   // The threads still to be joined after Shutdown.
   virtual int32_t GetThreadsToJoin() = 0;
   // Starts a detached thread (nobody joins threads) that runs `body` with a stack of
   // `stackSizeKiB` KiB and then ends; `out` receives its Thread. The thread inherits the
   // creator's profiling timer. SystemException when the platform refuses (a stack below the
   // system minimum among others); then nothing is started.
   virtual void CreateThread(const Functor<void>& body, int64_t stackSizeKiB, Ref<Thread>& out) = 0;
   // A thread the pools did not start joined or left a pool.
   virtual void ThreadEnlisted() = 0;
   virtual void ThreadDelisted() = 0;
   // Names the calling thread (the kernel keeps 15 bytes); a failure is logged only.
   virtual void SetThreadName(const std::string& name) = 0;
   // The most descriptors one poll thread watches.
   virtual int32_t GetMaxFdsPerThread() = 0;
   // A pipe whose two ends do not block.
   virtual void CreateWakeupPipe(int32_t& readEnd, int32_t& writeEnd) = 0;
   // Writes one byte; a full pipe already holds a wake-up, so that is no error.
   virtual void SignalWakeup(int32_t writeEnd) = 0;
   // Reads until the pipe is empty.
   virtual void DrainWakeup(int32_t readEnd) = 0;
   // Waits without limit until one of the (descriptor, kind) items is ready, then stores in
   // `ready` the indices, in item order, of every item with any event (errors and hang-ups
   // included). SystemException on a poll error.
   virtual void Poll(const std::vector<std::pair<int32_t, int32_t>>& items,
                     std::vector<int32_t>& ready) = 0;
};

} // namespace Pelion::System
