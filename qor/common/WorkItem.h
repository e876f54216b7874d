// Running functions on the application's thread pool under a proper operation id.
#pragma once

#include "pelion/core/Functor.h"
#include "pelion/core/Ref.h"
#include "pelion/system/ScheduledItem.h"
#include "pelion/system/WorkQueue.h"

#include <cstdint>
#include <string>

namespace Csi {

// The next value of the process-wide Park-Miller generator (1, 16807, ... in every run) in
// lower-case hex: the whole value for width 32, its low 8 bits for any other width. Racing
// callers may read the same value.
std::string NextOperationIdSuffix(int32_t width);

// Posts `function` once to the work items' target (below) with the id "<caller's id>-<name>-
// <hex>" ("SWI" for an empty name; no leading "-" when the caller has no id). A missing
// managed object (ManagedObjectNotFound) is logged and dropped; other exceptions go on to the
// pool's handler. May be called from any
// thread; NotInitializedException when the target is the pool and there is none.
void QueueWorkItem(const std::string& name, const Pelion::Functor<void>& function);
void QueueWorkItem(const Pelion::Functor<void>& function);

// Runs `function` once after `delayUs` microseconds on the work items' target with the
// caller's operation id. `name` names the item for its callers; the pool keeps no names for
// delayed items. With `ignoreOnlyMissing` false the wrapper also logs and drops core-library
// exceptions. The returned item cancels a run that has not started.
Pelion::Ref<Pelion::System::ScheduledItem> ScheduleWorkItem(const Pelion::Functor<void>& function,
                                                            uint64_t delayUs,
                                                            const std::string& name = "",
                                                            bool ignoreOnlyMissing = true);

// Where work items go: the application's thread pool, or the queue a test installed in its
// place, so that the agent's timers follow a manual clock (ScopedWorkItemTarget). Installs
// `queue` (null: the pool again) and returns the queue in place before. Thread safe; the
// installed queue must outlive every post to it.
Pelion::System::WorkQueue* SetWorkItemTarget(Pelion::System::WorkQueue* queue);

// Sends the work items to `queue` for a scope, then back to where they went before.
class ScopedWorkItemTarget {
public:
   explicit ScopedWorkItemTarget(Pelion::System::WorkQueue& queue)
       : previous(SetWorkItemTarget(&queue)) {}
   ~ScopedWorkItemTarget() { SetWorkItemTarget(previous); }
   ScopedWorkItemTarget(const ScopedWorkItemTarget&) = delete;
   ScopedWorkItemTarget& operator=(const ScopedWorkItemTarget&) = delete;

private:
   Pelion::System::WorkQueue* const previous;
};

// The calling thread's operation id ("opID" of its log context), empty when it has none.
std::string GetCurrentOperationId();

} // namespace Csi
