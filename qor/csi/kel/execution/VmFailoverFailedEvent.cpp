// The failed-failover event's poster.
#include "qor/csi/kel/execution/VmFailoverFailedEvent.h"

#include "qor/csi/kel/execution/ExecutionLogger.h"

#include <mutex>

namespace Csi::Execution {
namespace {

std::mutex& PosterMutex() {
   static std::mutex mutex;
   return mutex;
}

VmFailoverFailedPoster& PosterSlot() {
   static VmFailoverFailedPoster poster;
   return poster;
}

} // namespace

VmFailoverFailedPoster SetVmFailoverFailedPoster(VmFailoverFailedPoster poster) {
   std::lock_guard<std::mutex> hold(PosterMutex());
   std::swap(PosterSlot(), poster);
   return poster;
}

void PostVmFailoverFailed(const std::string& vm, Ostra::MethodFault* fault) {
   VmFailoverFailedPoster poster;
   {
      std::lock_guard<std::mutex> hold(PosterMutex());
      poster = PosterSlot();
   }
   if (poster) {
      poster(vm, fault);
   } else {
      LogAt(kLogVerbose, "[%1] No poster for the failover failure of %2",
            "Csi::Execution::PostVmFailoverFailed", vm);
   }
}

} // namespace Csi::Execution
