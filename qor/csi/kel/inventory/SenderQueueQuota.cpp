// Shares of the update queue per sender, given back with their work items.
#include "qor/csi/kel/inventory/SenderQueueQuota.h"

#include <algorithm>
#include <utility>

namespace Csi::Inventory {

// Counts the bytes each sender holds under one mutex and ties every grant to an object that
// returns it. Take raises the count and hands out a Share; dropping the last reference to that
// Share runs Give, which subtracts the same amount and forgets the sender at zero.
class SenderQueueQuota::Share : public Pelion::ObjectImpl {
public:
   Share(SenderQueueQuota* quota, std::string sender, uint64_t bytes)
       : quota(quota), sender(std::move(sender)), bytes(bytes) {}

private:
   ~Share() override { quota->Give(sender, bytes); }

   const Pelion::Ref<SenderQueueQuota> quota;
   const std::string sender;
   const uint64_t bytes;
};

Pelion::Ref<Pelion::ObjectImpl> SenderQueueQuota::Take(const std::string& sender, uint64_t bytes) {
   {
      std::lock_guard<std::mutex> hold(lock);
      uint64_t& now = held[sender];
      // Comparing with the room left avoids the overflow now + bytes could have: with a limit of
      // 100 and 70 held, 30 fits and 31 is refused.
      if (bytes > maxBytes - std::min(now, maxBytes)) {
         if (now == 0) {
            // The lookup above inserted this entry, so a refusal has to take it out again.
            held.erase(sender);
         }
         return nullptr;
      }
      now += bytes;
   }
   return new Share(this, sender, bytes);
}

uint64_t SenderQueueQuota::Held(const std::string& sender) {
   std::lock_guard<std::mutex> hold(lock);
   auto found = held.find(sender);
   return found != held.end() ? found->second : 0;
}

void SenderQueueQuota::Give(const std::string& sender, uint64_t bytes) {
   std::lock_guard<std::mutex> hold(lock);
   auto found = held.find(sender);
   if (found == held.end()) {
      return;
   }
   found->second -= std::min(bytes, found->second);
   if (found->second == 0) {
      held.erase(found);
   }
}

} // namespace Csi::Inventory
