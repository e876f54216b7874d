// A blocking wait announced to the pool of the thread that waits, so that pool threads waiting
// on work of their own pool never leave it without a thread for that work.
#pragma once

#include "pelion/core/Exception.h"

#include <string>

namespace Pelion::System {

class ThreadPool;

// A blocking call refused because waiting would leave its pool no thread for the work it
// waits on; the message names the call and the pool.
class BlockingCallRefusedException : public Exception {
public:
   explicit BlockingCallRefusedException(const std::string& message) : Exception(message) {}
   PELION_EXCEPTION_COPY(BlockingCallRefusedException)
};

// The calling thread waits for the life of the scope. On a thread that runs a work item, the
// item's pool does not count it against its limits on running work meanwhile and starts
// waiting work on other threads, up to its thread maximum (ThreadPool::BeginBlocking);
// elsewhere nothing happens. Regions nest on a thread and only the outermost acts.
// `awaited` is the pool whose work ends the wait (null: none known). When that is the calling
// thread's pool and every other thread the pool may have is blocked already, the constructor
// throws BlockingCallRefusedException naming `call`, since the wait could never end. Ends on
// the thread that began it.
class BlockingRegion {
public:
   BlockingRegion(const std::string& call, ThreadPool* awaited);
   BlockingRegion(const BlockingRegion&) = delete;
   BlockingRegion& operator=(const BlockingRegion&) = delete;
   ~BlockingRegion();

private:
   // The pool told, null when this region is nested or the thread runs no work item.
   ThreadPool* announced = nullptr;
};

} // namespace Pelion::System
