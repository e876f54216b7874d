// The process-wide list of thread-state records.
#include "pelion/system/ThreadStateRegistry.h"

#include "pelion/core/MutexLocker.h"

#include <atomic>

namespace Pelion::System {

namespace {

std::atomic<ThreadStateRegistry*> processRegistry{nullptr};

} // namespace

ThreadStateRegistry& ThreadStateRegistry::Get() {
   ThreadStateRegistry* registry = processRegistry.load();
   if (registry != nullptr) {
      return *registry;
   }
   Ref<ThreadStateRegistry> created(new ThreadStateRegistry());
   ThreadStateRegistry* expected = nullptr;
   if (processRegistry.compare_exchange_strong(expected, created.Get())) {
      // The process keeps this reference for good.
      return *created.Detach();
   }
   return *expected;
}

void ThreadStateRegistry::Add(ThreadId thread, WeakLink* link) {
   MutexLocker locker(this);
   entries.emplace(thread, Ref<WeakLink>(link));
}

std::vector<ThreadStateRegistry::Entry> ThreadStateRegistry::GetEntries() const {
   MutexLocker locker(this);
   return std::vector<Entry>(entries.begin(), entries.end());
}

} // namespace Pelion::System
