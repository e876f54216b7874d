// A ScheduledItem whose cancellation is a function given by its maker.
#pragma once

#include "pelion/core/Functor.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/system/ScheduledItemMixin.h"

#include <utility>

namespace Pelion::System {

// The handle of descriptor watches.
class CancellableItem : public ScheduledItemMixin, public ObjectImpl {
public:
   explicit CancellableItem(Functor<bool> cancel) : cancel(std::move(cancel)) {}

   // The function's answer; an empty function throws std::bad_function_call.
   bool Cancel() override { return cancel(); }

private:
   const Functor<bool> cancel;
};

} // namespace Pelion::System
