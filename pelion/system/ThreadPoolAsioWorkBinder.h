// The asio pool's work binder.
#pragma once

#include "pelion/system/ThreadPoolWorkBinderBase.h"

namespace Pelion::System {

// Kind 0 runs in the pool's "Task" group, every other kind, and every transfer and
// resolution, in its "I/O" group; the queue is ignored.
class ThreadPoolAsioWorkBinder : public ThreadPoolWorkBinderBase {
public:
   boost::asio::io_context& GetIoService() override;

protected:
   Submit Prepare(int32_t kind, WorkQueue* queue, bool transfer) override;
};

} // namespace Pelion::System
