// What a blocking call waits on.
#include "pelion/net/CompletionWaiter.h"

#include "pelion/core/MutexLocker.h"

namespace Pelion::System {

// Passes one outcome from the completing thread to the one blocked in Wait, with `done` and
// `outcome` guarded by the object's own lock. Wait tests `done` in a loop, so a completion that
// came first or a wake-up without one does no harm.
void CompletionWaiter::Complete(const Exception* error) {
   MutexLocker hold(this);
   CompleteLocked(error);
}

void CompletionWaiter::CompleteLocked(const Exception* error) {
   outcome.reset(error != nullptr ? error->Clone() : nullptr);
   done = true;
   Signal();
}

void CompletionWaiter::Wait() {
   std::shared_ptr<Exception> failure;
   {
      MutexLocker hold(this);
      while (!done) {
         WaitableObjectImpl::Wait();
      }
      // Taken under the lock so that the throw can happen after it is released.
      failure = outcome;
   }
   if (failure) {
      failure->Throw();
   }
}

} // namespace Pelion::System
