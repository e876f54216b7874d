// Closing a TLS layer where the rest of its engine's work runs.
#include "pelion/net/SerialisedClose.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace Pelion::System {

namespace {

thread_local int closeDepth = 0;

// Shared by the caller and the handed-over task, whichever outlives the other.
class Finished {
public:
   void Raise() {
      std::lock_guard<std::mutex> hold(mutex);
      finished = true;
      changed.notify_all();
   }
   bool WaitFor(std::chrono::microseconds timeout) {
      std::unique_lock<std::mutex> hold(mutex);
      return changed.wait_for(hold, timeout, [this] { return finished; });
   }

private:
   std::mutex mutex;
   std::condition_variable changed;
   bool finished = false;
};

} // namespace

bool SerialisedClose::Run(const std::function<void(std::function<void()>)>& post,
                          const std::function<void()>& close,
                          const std::function<bool()>& inCompletion) {
   auto finished = std::make_shared<Finished>();
   post([finished, close] {
      ++closeDepth;
      struct Leave {
         Finished& finished;
         ~Leave() {
            --closeDepth;
            finished.Raise();
         }
      } leave{*finished};
      close();
   });
   for (int64_t waitedUs = kWaitUs;; waitedUs += kWaitUs) {
      if (finished->WaitFor(std::chrono::microseconds(kWaitUs))) {
         return true;
      }
      if (inCompletion() || waitedUs >= kLongestWaitUs) {
         return false;
      }
   }
}

bool SerialisedClose::InClose() {
   return closeDepth > 0;
}

} // namespace Pelion::System
