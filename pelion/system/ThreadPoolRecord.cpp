// The calling thread's membership of a thread pool.
#include "pelion/system/ThreadPoolRecord.h"

namespace Pelion::System {

namespace {

thread_local ThreadPoolRecord currentRecord;

} // namespace

ThreadPoolRecord& GetThreadPoolRecord()
{
   return currentRecord;
}

ThreadPool* GetCurrentThreadPool()
{
   return currentRecord.pool;
}

bool IsPoolThread()
{
   return currentRecord.state == ThreadPoolRecord::kPoolThread;
}

} // namespace Pelion::System
