// What one sender may have waiting on the inventory's update queue.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace Csi::Inventory {

// Per sender, the bytes its messages hold on the update queue: each message read takes a
// share, which goes back when the last reference to it goes (its work item ran, threw or was
// dropped unrun), so a peer sending faster than the master applies is stopped at the limit,
// not by the master's memory. Thread safe; shares keep the quota alive.
class SenderQueueQuota : public Pelion::ObjectImpl {
public:
   explicit SenderQueueQuota(uint64_t maxBytesPerSender) : maxBytes(maxBytesPerSender) {}

   // A share of `bytes` for `sender`; null when it would hold more than the limit.
   Pelion::Ref<Pelion::ObjectImpl> Take(const std::string& sender, uint64_t bytes);
   // The bytes `sender` holds now.
   uint64_t Held(const std::string& sender);
   uint64_t GetLimit() const { return maxBytes; }

private:
   class Share;
   void Give(const std::string& sender, uint64_t bytes);

   const uint64_t maxBytes;
   std::mutex lock;
   // Only senders holding bytes: one that holds none is forgotten.
   std::unordered_map<std::string, uint64_t> held;
};

} // namespace Csi::Inventory
