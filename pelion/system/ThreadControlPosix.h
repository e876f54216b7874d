// The POSIX implementation of ThreadControl.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/system/ThreadControl.h"

namespace Pelion::System {

// Stateless.
class ThreadControlPosix : public ThreadControl, public ObjectImpl {
public:
   // "MaxFdsPerThread" above 0 becomes the process's open-descriptor limit; the logger is not
   // needed.
   void Init(Service::Config::View* config, Service::Logger* logger) override;
   // Stops the child reaper.
   void Shutdown() override;
   // Threads are detached, so none is ever joined.
   int32_t GetThreadsToJoin() override { return 0; }
   void CreateThread(const Functor<void>& body, int64_t stackSizeKiB, Ref<Thread>& out) override;
   void ThreadEnlisted() override {}
   void ThreadDelisted() override {}
   void SetThreadName(const std::string& name) override;
   int32_t GetMaxFdsPerThread() override { return 8192; }
   void CreateWakeupPipe(int32_t& readEnd, int32_t& writeEnd) override;
   void SignalWakeup(int32_t writeEnd) override;
   void DrainWakeup(int32_t readEnd) override;
   void Poll(const std::vector<std::pair<int32_t, int32_t>>& items,
             std::vector<int32_t>& ready) override;
};

} // namespace Pelion::System
