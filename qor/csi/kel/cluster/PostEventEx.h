// The one way every HA event ("com.zembla.brl.HA.*") is built.
#pragma once

#include "pelion/core/Optional.h"
#include "pelion/core/Ref.h"

#include <string>

namespace Ostra {
class KeyAnyValue;
class MethodFault;
template <typename T> class DataArray;
} // namespace Ostra
namespace Tovan::Event {
class EventEx;
}

namespace Csi {

// A new extended event: key and chain id 0, created now (local time), empty user name, the
// change tag of the long-running operation the calling thread runs (empty, but set, outside
// one), the given type id, severity and optional texts, the arguments and the fault shared
// (either may be null). The event manager stamps it with this host (while the host id is
// unknown it logs the event and leaves the host unset); a non-empty `vmId` names the VM. The
// caller may adjust the event before handing it to EventManager::PostEvent. Values are used
// as given, unchecked. Any thread.
Pelion::Ref<Tovan::Event::EventEx> PostEventEx(
    const std::string& vmId, const std::string& eventTypeId, const std::string& severity,
    const Pelion::Optional<std::string>& message, Ostra::DataArray<Ostra::KeyAnyValue>* arguments,
    const Pelion::Optional<std::string>& objectId, const Pelion::Optional<std::string>& objectType,
    const Pelion::Optional<std::string>& objectName, Ostra::MethodFault* fault);
// The same with the message and the object's id, type and name unset.
Pelion::Ref<Tovan::Event::EventEx>
PostEventEx(const std::string& vmId, const std::string& eventTypeId, const std::string& severity,
            Ostra::DataArray<Ostra::KeyAnyValue>* arguments, Ostra::MethodFault* fault);

} // namespace Csi
