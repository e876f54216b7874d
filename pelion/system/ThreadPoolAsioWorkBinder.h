// The asio pool's work binder.
#pragma once

#include "pelion/main/ObjectImpl.h"
#include "pelion/system/ThreadPoolWorkBinder.h"

namespace Pelion::System {

// Kind 0 runs in the pool's "Task" group, every other kind, and every transfer and
// resolution, in its "I/O" group; the queue is ignored. Stateless.
class ThreadPoolAsioWorkBinder : public ThreadPoolWorkBinder, public ObjectImpl {
public:
   boost::asio::io_context& GetIoService() override;
   Handler Bind(int32_t kind, WorkQueue* queue, const Handler& handler) override;
   TransferHandler Bind(int32_t kind, WorkQueue* queue, const TransferHandler& handler) override;
   ResolveHandler Bind(int32_t kind, WorkQueue* queue, const ResolveHandler& handler) override;
};

} // namespace Pelion::System
