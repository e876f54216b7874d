// The local host agent's property collector as a mirror reads objects again from it.
#pragma once

#include "ostra/propertyCache/RemoteCollector.h"
#include "pelion/core/Ref.h"

namespace Csi {

// Each call goes to the collector of the host-agent connection of that moment, so that one
// made before a connection, or kept across a reconnect, reaches the current one. Without a
// connection the calls throw HostCommunication.
void CreateHalHostAgentCollector(Pelion::Ref<Ostra::RemoteCollector>& out);

} // namespace Csi
