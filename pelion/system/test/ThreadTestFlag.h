// A flag one test thread raises and another waits for with a deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace Pelion::System::Testing {

// For what must happen: generous, so a loaded machine does not fail the test.
constexpr std::chrono::milliseconds kMustHappen{10000};
// For what must not happen: a thread that was going to do it has had its chance.
constexpr std::chrono::milliseconds kMustNotHappen{100};

class ThreadTestFlag {
public:
   void Raise()
   {
      std::lock_guard<std::mutex> hold(mutex);
      raised = true;
      changed.notify_all();
   }
   // True when the flag is (or gets) raised before the time runs out.
   bool WaitFor(std::chrono::milliseconds timeout)
   {
      std::unique_lock<std::mutex> hold(mutex);
      return changed.wait_for(hold, timeout, [this] { return raised; });
   }
   bool IsRaised()
   {
      std::lock_guard<std::mutex> hold(mutex);
      return raised;
   }

private:
   std::mutex mutex;
   std::condition_variable changed;
   bool raised = false;
};

// For state that another thread changes without signalling (a lock's waiting writers).
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = kMustHappen)
{
   auto deadline = std::chrono::steady_clock::now() + timeout;
   while (!condition()) {
      if (std::chrono::steady_clock::now() >= deadline) {
         return false;
      }
      std::this_thread::yield();
   }
   return true;
}

} // namespace Pelion::System::Testing
