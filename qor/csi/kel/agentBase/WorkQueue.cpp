// The agent's work queue: the shared limited queue with its profiling switch and state dump.
#include "qor/csi/kel/agentBase/WorkQueue.h"

#include "pelion/core/Formatter.h"
#include "qor/common/QorConfig.h"

namespace Csi {

// A thin layer over QorWorkQueue: the constructors pass their arguments on, Start sets the
// profiling switch before the base starts, and Dump prints the queue's state from one GetState
// result.
WorkQueue::WorkQueue(const std::string& name, int32_t limit) : QorWorkQueue(name, limit) {}

WorkQueue::WorkQueue(const std::string& name, const Pelion::Functor<void>& postHook)
    : QorWorkQueue(name, postHook) {}

WorkQueue::~WorkQueue() = default;

bool WorkQueue::Start(bool keepPending) {
   SetProfiling(QorConfig::GetBool(GetProfiling(), "kel.profile.enabled"));
   return QorWorkQueue::Start(keepPending);
}

void WorkQueue::Dump(Pelion::Writer& writer, int32_t indent) {
   const State state = GetState();
   // A negative indent counts as 0. Cast to size_t as it is, -1 would become the largest size and
   // the string constructor would throw.
   const std::string spaces(size_t(indent > 0 ? indent : 0), ' ');
   Pelion::Format(writer, "%1%2 = %3\n", spaces, "_numThreads", state.activeWorkers);
   Pelion::Format(writer, "%1%2 = %3\n", spaces, "_started      ",
                  state.started ? "true" : "false");
   Pelion::Format(writer, "%1%2 = %3\n", spaces, "_postHook     ",
                  state.postHook ? "bound functor" : "empty functor");
   Pelion::Format(writer, "%1%2 = %3\n", spaces, "_items.size() ", state.items);
}

} // namespace Csi
