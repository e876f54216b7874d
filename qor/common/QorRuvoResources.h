// Sizing of the HA agent's own resource pool in the host's system resource tree.
#pragma once

#include <cstdint>
#include <functional>

namespace Tovan::Host {
class SystemResourceInfo;
}

namespace QorRuvo {

// The hypervisor's system pool and the HA agent's pool below it.
extern const char* const kSystemPoolPath;
extern const char* const kAgentPoolPath;

// Applies one node's config to the host; throws a Pelion::Exception on failure.
using ResourceUpdater = std::function<void(Tovan::Host::SystemResourceInfo* node)>;

// Makes the agent pool's memory limit at least `required`: when it falls short, the pool
// above the system pool becomes unlimited (unless it is the root), a limited system pool
// grows its reservation and limit by the shortfall, and the agent pool's limit becomes
// `required`. Each changed node loses its child list and goes to the updater, in that order.
// Every failure throws Ostra::Fault::SystemError; updates made before it stay applied.
void ConfigureResources(Tovan::Host::SystemResourceInfo* root, int64_t required,
                        const ResourceUpdater& updater);

} // namespace QorRuvo
