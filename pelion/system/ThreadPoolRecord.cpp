// The calling thread's membership of a thread pool.
#include "pelion/system/ThreadPoolRecord.h"

#include <atomic>

namespace Pelion::System {

namespace {

thread_local ThreadPoolRecord currentRecord;
std::atomic<ThreadPool*> processPool{nullptr};

} // namespace

ThreadPoolRecord& GetThreadPoolRecord() {
   return currentRecord;
}

ThreadPool* GetCurrentThreadPool() {
   return currentRecord.pool;
}

ThreadPool* GetProcessThreadPool() {
   return processPool.load();
}

void SetProcessThreadPool(ThreadPool* pool) {
   processPool.store(pool);
}

bool IsPoolThread() {
   return currentRecord.state == ThreadPoolRecord::kPoolThread;
}

} // namespace Pelion::System
