// Closing a TLS layer where the rest of its engine's work runs.
#include "pelion/net/SerialisedClose.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace Pelion::System {

namespace {

thread_local int closeDepth = 0;

// Shared by the caller and the handed-over task, whichever outlives the other.
class HandOver {
public:
   // True for the first caller only: that one runs the close.
   bool Claim() {
      std::lock_guard<std::mutex> hold(mutex);
      return !std::exchange(claimed, true);
   }
   void Finish() {
      std::lock_guard<std::mutex> hold(mutex);
      finished = true;
      changed.notify_all();
   }
   bool WaitFinished(std::chrono::microseconds timeout) {
      std::unique_lock<std::mutex> hold(mutex);
      return changed.wait_for(hold, timeout, [this] { return finished; });
   }
   void WaitFinished() {
      std::unique_lock<std::mutex> hold(mutex);
      changed.wait(hold, [this] { return finished; });
   }

private:
   std::mutex mutex;
   std::condition_variable changed;
   bool claimed = false;
   bool finished = false;
};

void RunClaimed(HandOver& handOver, const std::function<void()>& close) {
   ++closeDepth;
   struct Leave {
      HandOver& handOver;
      ~Leave() {
         --closeDepth;
         handOver.Finish();
      }
   } leave{handOver};
   close();
}

} // namespace

void SerialisedClose::Run(const std::function<void(std::function<void()>)>& post,
                          const std::function<void()>& close) {
   auto handOver = std::make_shared<HandOver>();
   post([handOver, close] {
      if (handOver->Claim()) {
         RunClaimed(*handOver, close);
      }
   });
   if (handOver->WaitFinished(std::chrono::microseconds(kWaitUs))) {
      return;
   }
   if (handOver->Claim()) {
      RunClaimed(*handOver, close);
   } else {
      // Started in the strand meanwhile; it does not wait for the peer.
      handOver->WaitFinished();
   }
}

bool SerialisedClose::InClose() {
   return closeDepth > 0;
}

} // namespace Pelion::System
