// Bounded waits between test threads: a flag one thread raises and another waits for, a poll
// of state changed without a signal, and values that threads hand to the test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace KelTest {

// For what must happen: generous, so a loaded machine does not fail the test.
constexpr std::chrono::milliseconds kMustHappen{10000};
// For what must not happen: a thread that was going to do it has had its chance.
constexpr std::chrono::milliseconds kMustNotHappen{100};

class ThreadTestFlag {
public:
   void Raise() {
      std::lock_guard<std::mutex> hold(mutex);
      raised = true;
      changed.notify_all();
   }
   // True when the flag is (or gets) raised before the time runs out.
   bool WaitFor(std::chrono::milliseconds timeout = kMustHappen) {
      std::unique_lock<std::mutex> hold(mutex);
      return changed.wait_for(hold, timeout, [this] { return raised; });
   }
   bool IsRaised() {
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
                      std::chrono::milliseconds timeout = kMustHappen) {
   auto deadline = std::chrono::steady_clock::now() + timeout;
   while (!condition()) {
      if (std::chrono::steady_clock::now() >= deadline) {
         return false;
      }
      std::this_thread::yield();
   }
   return true;
}

// Values that other threads add (a callback's outcomes, the order items ran in), in the order
// added; the test waits until enough have come.
template <typename T> class RecordedValues {
public:
   void Add(T value) {
      std::lock_guard<std::mutex> hold(mutex);
      values.push_back(std::move(value));
      changed.notify_all();
   }
   // True when at least `count` values are (or get) there before the time runs out.
   bool WaitFor(size_t count, std::chrono::milliseconds timeout = kMustHappen) {
      std::unique_lock<std::mutex> hold(mutex);
      return changed.wait_for(hold, timeout, [&] { return values.size() >= count; });
   }
   size_t Size() {
      std::lock_guard<std::mutex> hold(mutex);
      return values.size();
   }
   T At(size_t index) {
      std::lock_guard<std::mutex> hold(mutex);
      return values.at(index);
   }
   std::vector<T> All() {
      std::lock_guard<std::mutex> hold(mutex);
      return values;
   }

private:
   std::mutex mutex;
   std::condition_variable changed;
   std::vector<T> values;
};

} // namespace KelTest
