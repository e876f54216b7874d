// The holder of the host-agent access.
#include "qor/csi/kel/service/HostAgentAccess.h"

#include <atomic>

namespace Csi {
namespace {

std::atomic<HostAgentAccess*> registeredAccess{nullptr};

} // namespace

HostAgentAccess* GetHostAgentAccess() {
   return registeredAccess.load(std::memory_order_acquire);
}

HostAgentAccess* SetHostAgentAccess(HostAgentAccess* access) {
   return registeredAccess.exchange(access, std::memory_order_acq_rel);
}

} // namespace Csi
