// What a named work queue is created from.
#pragma once

#include <cstdint>
#include <string>

namespace Pelion::System {

struct WorkQueueSpec {
   // Unique and not empty.
   std::string name;
   // 0..25; a smaller number is a higher priority.
   int32_t priority = 0;
   // The queue on which this queue's I/O completions run: empty lets the pool choose by
   // priority; equal to `name` makes the queue its own.
   std::string completionQueue;
   // Charged to the queue for each of its items that is running.
   int32_t itemWeight = 1;
};

} // namespace Pelion::System
