// Where the VM operation states raise their HA events about a VM. The default builds each event
// and hands it to the agent's event manager; tests put a recorder in its place.
#pragma once

#include <cstdint>
#include <string>

namespace Ostra {
class KeyAnyValue;
template <typename T> class DataArray;
} // namespace Ostra

namespace Csi::Policies::VmOperations {

class HaEventPoster {
public:
   // `arguments` may be null. Any thread; does not wait for the event's delivery.
   virtual void PostHaEvent(const std::string& vmId, const std::string& eventTypeId,
                            const std::string& severity,
                            Ostra::DataArray<Ostra::KeyAnyValue>* arguments) = 0;

protected:
   ~HaEventPoster() = default;
};

// The poster in use; null restores the default. Returns the previous one (null for the
// default). The caller keeps a poster it sets alive while it is in use.
HaEventPoster* SetHaEventPoster(HaEventPoster* poster);

// The event with no argument, or with one integer or text argument.
void PostVmHaEvent(const std::string& vmId, const std::string& eventTypeId,
                   const std::string& severity);
void PostVmHaEvent(const std::string& vmId, const std::string& eventTypeId,
                   const std::string& severity, const std::string& key, int32_t value);
void PostVmHaEvent(const std::string& vmId, const std::string& eventTypeId,
                   const std::string& severity, const std::string& key, const std::string& value);

} // namespace Csi::Policies::VmOperations
