// The POSIX implementation of ThreadControl.
#pragma once

#include "pelion/main/ObjectImpl.h"
#include "pelion/system/ThreadControl.h"

namespace Pelion::System {

// Stateless.
class ThreadControlPosix : public ThreadControl, public ObjectImpl {
public:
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
