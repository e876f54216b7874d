// The process-wide adapter server.
#include "ostra/AdapterServer.h"

#include <atomic>

namespace Ostra {

namespace {
std::atomic<AdapterServer*> installed{nullptr};
}

void SetAdapterServer(AdapterServer* server) {
   if (server != nullptr) {
      server->IncRef();
   }
   AdapterServer* old = installed.exchange(server);
   if (old != nullptr) {
      old->DecRef();
   }
}

AdapterServer* GetAdapterServer() {
   return installed.load();
}

} // namespace Ostra
