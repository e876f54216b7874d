// The hand-over of update batches to the monitor the inventory set.
#include "qor/csi/kel/hal/HalMonitorTarget.h"

namespace Csi {

void HalMonitorTarget::Set(Pelion::Ref<HalMonitor> held) {
   std::lock_guard<std::mutex> hold(lock);
   monitor.Swap(held);
}

bool HalMonitorTarget::Notify(const ObjectUpdates& updates) {
   Pelion::Ref<HalMonitor> current;
   {
      std::lock_guard<std::mutex> hold(lock);
      current = monitor;
   }
   if (!current) {
      return false;
   }
   current->Notify(updates);
   return true;
}

} // namespace Csi
