// The three Bind forms that the binders of both pools share.
#pragma once

#include "pelion/core/Functor.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/system/ThreadPoolWorkBinder.h"

#include <cstdint>

namespace Pelion::System {

// Each wrapper keeps the completion's values and hands one call of the handler, as a work
// item, to what the pool prepared when the handler was bound. Stateless.
class ThreadPoolWorkBinderBase : public ThreadPoolWorkBinder, public ObjectImpl {
public:
   Handler Bind(int32_t kind, WorkQueue* queue, Handler handler) override;
   TransferHandler Bind(int32_t kind, WorkQueue* queue, TransferHandler handler) override;
   ResolveHandler Bind(int32_t kind, WorkQueue* queue, ResolveHandler handler) override;

protected:
   // Runs one item as pool work; called on the pool thread that completes the operation.
   using Submit = Functor<void, Functor<void>>;
   // Made at Bind, on the binding thread; `transfer` for transfers and name resolutions.
   virtual Submit Prepare(int32_t kind, WorkQueue* queue, bool transfer) = 0;
};

} // namespace Pelion::System
