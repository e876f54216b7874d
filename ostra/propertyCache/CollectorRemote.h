// The remote-collector calls made on a property collector: the client stub of a remote
// server's collector, or any other implementation of the collector's interface.
#pragma once

#include "gen/nalva/query/Query.h"
#include "ostra/propertyCache/RemoteCollector.h"
#include "pelion/core/Ref.h"

namespace Ostra {

class MoRef;
class StubAdapter;

// Retrievals go through RetrievePropertiesEx and follow its tokens; waits go through
// WaitForUpdatesEx.
void CreateCollectorRemote(Core::PropertyCollector* collector, Pelion::Ref<RemoteCollector>& out);
// Over the client stub of the remote collector `collector`, whose calls `adapter` carries.
void CreateCollectorRemote(StubAdapter* adapter, MoRef* collector,
                           Pelion::Ref<RemoteCollector>& out);

} // namespace Ostra
