// What a blocking call waits on while its asynchronous form runs.
#pragma once

#include "pelion/core/Exception.h"
#include "pelion/system/WaitableObjectImpl.h"

#include <memory>

namespace Pelion::System {

// Completed once, from any thread; Wait returns after that, throwing a copy of the outcome's
// exception as its own class when there was one.
class CompletionWaiter : public WaitableObjectImpl {
public:
   // `error` may be null; a clone is kept.
   void Complete(const Exception* error);
   void Wait();

protected:
   // The caller holds the waiter's lock.
   void CompleteLocked(const Exception* error);

private:
   bool done = false;
   std::shared_ptr<Exception> outcome;
};

} // namespace Pelion::System
