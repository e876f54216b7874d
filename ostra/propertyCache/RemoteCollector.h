// The calls a client makes on a remote server's property collector to mirror its objects.
#pragma once

#include "gen/nalva/query/Query.h"
#include "ostra/Array.h"
#include "pelion/core/Object.h"
#include "pelion/core/Optional.h"
#include "pelion/core/Ref.h"

#include <string>

namespace Ostra {

// Failures of the remote call throw (a fault in its exception class, or a core-library
// exception of the transport).
class RemoteCollector : public virtual Pelion::Object {
public:
   // The contents of the objects and properties that `specSet` names, every page read.
   virtual void Retrieve(DataArray<Core::PropertyCollector::FilterSpec>* specSet,
                         Pelion::Ref<DataArray<Core::PropertyCollector::ObjectContent>>& out) = 0;
   // The updates after `version` (unset for the first call); null when the wait ended with
   // nothing new.
   virtual void WaitForUpdates(const Pelion::Optional<std::string>& version,
                               Core::PropertyCollector::WaitOptions* options,
                               Pelion::Ref<Core::PropertyCollector::UpdateSet>& out) = 0;
};

} // namespace Ostra
