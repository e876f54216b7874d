// The holder of the host-agent calls the cluster makes.
#include "qor/csi/kel/cluster/HostAgentCalls.h"

#include <atomic>

namespace Csi::Cluster {

namespace {

std::atomic<HostAgentCalls*> registeredHostAgentCalls{nullptr};

} // namespace

HostAgentCalls* GetHostAgentCalls() {
   return registeredHostAgentCalls.load();
}

HostAgentCalls* SetHostAgentCalls(HostAgentCalls* calls) {
   return registeredHostAgentCalls.exchange(calls);
}

} // namespace Csi::Cluster
