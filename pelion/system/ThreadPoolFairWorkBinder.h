// The fair pool's work binder.
#pragma once

#include "pelion/main/ObjectImpl.h"
#include "pelion/system/ThreadPoolWorkBinder.h"

namespace Pelion::System {

// Kind 1 runs the handler on the queue's completion queue, every other kind on the queue
// itself (a null queue: the calling thread's current queue), under the "opId" of the thread
// that bound it. Acts on the pool of the calling thread; stateless.
class ThreadPoolFairWorkBinder : public ThreadPoolWorkBinder, public ObjectImpl {
public:
   boost::asio::io_context& GetIoService() override;
   Handler Bind(int32_t kind, WorkQueue* queue, const Handler& handler) override;
   TransferHandler Bind(int32_t kind, WorkQueue* queue, const TransferHandler& handler) override;
   ResolveHandler Bind(int32_t kind, WorkQueue* queue, const ResolveHandler& handler) override;
};

} // namespace Pelion::System
