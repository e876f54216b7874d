// Starts the compression worker on the calling thread's pool.
#include "pelion/system/CompressionWorkerStart.h"

#include "pelion/core/Exception.h"
#include "pelion/system/ThreadPool.h"
#include "pelion/system/ThreadPoolRecord.h"

namespace Pelion::System {

void StartCompressionWorker(const Functor<void>& body) {
   ThreadPool* pool = GetCurrentThreadPool();
   if (pool == nullptr) {
      throw WrongThreadException();
   }
   pool->QueueWork(body);
}

} // namespace Pelion::System
