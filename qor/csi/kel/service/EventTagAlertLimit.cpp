// The per-sender window of the malformed-tag alert.
#include "qor/csi/kel/service/EventTagAlertLimit.h"

#include <iterator>

namespace Csi {

bool EventTagAlertLimit::MayAlert(const std::string& sender, uint64_t nowUs, uint64_t& held) {
   // Message threads read the clock apart from taking the lock: a time a little behind a
   // window's start is inside it.
   auto ended = [&](const Window& window) {
      return nowUs >= window.startUs && nowUs - window.startUs >= windowUs;
   };
   std::lock_guard<std::mutex> hold(lock);
   for (auto it = windows.begin(); it != windows.end();) {
      it = it->first != sender && ended(it->second) ? windows.erase(it) : std::next(it);
   }
   auto found = windows.find(sender);
   if (found != windows.end() && !ended(found->second)) {
      ++found->second.held;
      return false;
   }
   held = found != windows.end() ? found->second.held : 0;
   windows[sender] = Window{nowUs, 0};
   return true;
}

size_t EventTagAlertLimit::SenderCount() {
   std::lock_guard<std::mutex> hold(lock);
   return windows.size();
}

} // namespace Csi
