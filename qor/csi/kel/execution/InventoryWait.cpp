// The inventory wait's sleep.
#include "qor/csi/kel/execution/InventoryWait.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace Csi::Execution {
namespace {

// Pauses the calling thread for a given number of microseconds, through a replaceable sleeper kept
// in a function-local static whose reads and swaps share one mutex.
std::mutex& SleeperMutex() {
   static std::mutex mutex;
   return mutex;
}

InventoryWaitSleeper& SleeperSlot() {
   static InventoryWaitSleeper sleeper;
   return sleeper;
}

} // namespace

void InventoryWaitSleep(int64_t us) {
   // Copied under the lock but called after its release, so a long pause does not block
   // SetInventoryWaitSleeper.
   InventoryWaitSleeper sleeper;
   {
      std::lock_guard<std::mutex> hold(SleeperMutex());
      sleeper = SleeperSlot();
   }
   if (sleeper) {
      sleeper(us);
   } else {
      std::this_thread::sleep_for(std::chrono::microseconds(us));
   }
}

InventoryWaitSleeper SetInventoryWaitSleeper(InventoryWaitSleeper sleeper) {
   std::lock_guard<std::mutex> hold(SleeperMutex());
   std::swap(SleeperSlot(), sleeper);
   return sleeper;
}

} // namespace Csi::Execution
