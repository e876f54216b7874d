// The agent's work queue: the shared limited queue with its profiling switch and state dump.
#pragma once

#include "pelion/core/Functor.h"
#include "pelion/core/Writer.h"
#include "qor/common/QorWorkQueue.h"

#include <cstdint>
#include <string>

namespace Csi {

class WorkQueue : public QorWorkQueue {
public:
   WorkQueue(const std::string& name, int32_t limit);
   // One at a time, `postHook` after each batch.
   WorkQueue(const std::string& name, const Pelion::Functor<void>& postHook);

   // Re-reads "kel.profile.enabled" (the current setting when absent) into the queue's
   // profiling switch, then starts the queue.
   bool Start(bool keepPending) override;
   // Four lines "<indent spaces><label> = <value>": the running workers, the started flag,
   // whether a post hook is set and the waiting items.
   void Dump(Pelion::Writer& writer, int32_t indent);

protected:
   ~WorkQueue() override;
};

} // namespace Csi
