// How often the master raises an alert for the malformed change tags of one sender.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace Csi {

// One alert per sender per window: an alert carries a backtrace (and may write a core), so a
// slave that keeps sending bad tags must not be able to raise them at its own rate. Only the
// senders alerted within the last window are kept. Thread safe.
class EventTagAlertLimit {
public:
   explicit EventTagAlertLimit(uint64_t windowUs) : windowUs(windowUs) {}

   // True when `sender` may be alerted at `nowUs` (monotonic); `held` is then the number of
   // its bad tags that raised no alert since its last one.
   bool MayAlert(const std::string& sender, uint64_t nowUs, uint64_t& held);
   // The senders whose window is kept.
   size_t SenderCount();

private:
   struct Window {
      uint64_t startUs = 0;
      uint64_t held = 0;
   };

   const uint64_t windowUs;
   std::mutex lock;
   std::unordered_map<std::string, Window> windows;
};

} // namespace Csi
