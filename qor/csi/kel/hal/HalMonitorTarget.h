// Where a proxy hands its update batches: a monitor of the inventory above this module, set by
// the inventory's start.
#pragma once

#include "qor/csi/kel/hal/HalMonitor.h"

#include <mutex>

namespace Csi {

// Thread safe: set on the start-up thread, read on the listener loop's.
class HalMonitorTarget {
public:
   // Null: later batches are dropped.
   void Set(Pelion::Ref<HalMonitor> monitor);
   // False when no monitor is set. The monitor runs outside the target's lock.
   bool Notify(const ObjectUpdates& updates);

private:
   std::mutex lock;
   Pelion::Ref<HalMonitor> monitor;
};

} // namespace Csi
