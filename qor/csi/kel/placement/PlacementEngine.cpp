// The engines' common base.
#include "qor/csi/kel/placement/PlacementEngine.h"

namespace Csi::Placement {

void PlacementEngineImpl::ReportUpdate(Csi::PlacementUpdate* update) {
   PlacementUpdateCallback callback;
   {
      std::lock_guard<std::mutex> hold(callbackMutex);
      callback = updateCallback;
   }
   if (callback) {
      callback(id, update);
   }
}

} // namespace Csi::Placement
