// The fair pool's work binder.
#pragma once

#include "pelion/system/ThreadPoolWorkBinderBase.h"

namespace Pelion::System {

// Kind 1 runs the handler on the queue's completion queue, every other kind on the queue
// itself (a null queue: the calling thread's current queue), under the "opId" of the thread
// that bound it. Acts on the pool of the calling thread.
class ThreadPoolFairWorkBinder : public ThreadPoolWorkBinderBase {
public:
   boost::asio::io_context& GetIoService() override;

protected:
   Submit Prepare(int32_t kind, WorkQueue* queue, bool transfer) override;
};

} // namespace Pelion::System
