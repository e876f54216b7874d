// The host-agent connection slot.
#include "qor/csi/kel/service/HostAgentConnected.h"

#include <mutex>

namespace Csi {
namespace {

std::mutex slotLock;
std::function<bool()> connectedQuery;

} // namespace

void SetHostAgentConnectedQuery(std::function<bool()> query) {
   std::lock_guard<std::mutex> hold(slotLock);
   connectedQuery = std::move(query);
}

// Runs a copy outside the lock, so the query may replace the slot itself; one just replaced may
// still be running. With no query set, the answer is false.
bool IsHostAgentConnected() {
   std::function<bool()> query;
   {
      std::lock_guard<std::mutex> hold(slotLock);
      query = connectedQuery;
   }
   return query ? query() : false;
}

} // namespace Csi
