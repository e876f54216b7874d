// A blocking wait announced to the pool of the thread that waits.
#include "pelion/system/BlockingRegion.h"

#include "pelion/system/ThreadPool.h"
#include "pelion/system/ThreadPoolRecord.h"

#include <cstdint>

namespace Pelion::System {

namespace {

// The calling thread's open regions.
thread_local int32_t regionDepth = 0;

} // namespace

BlockingRegion::BlockingRegion(const std::string& call, ThreadPool* awaited) {
   if (regionDepth == 0 && IsPoolThread()) {
      ThreadPool* own = GetCurrentThreadPool();
      if (own->BeginBlocking(call, own == awaited)) {
         announced = own;
      }
   }
   ++regionDepth;
}

BlockingRegion::~BlockingRegion() {
   --regionDepth;
   if (announced != nullptr) {
      announced->EndBlocking();
   }
}

} // namespace Pelion::System
