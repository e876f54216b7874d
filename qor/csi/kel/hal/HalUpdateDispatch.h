// Which listener takes which filter update of one update set.
#pragma once

#include "gen/nalva/query/PropertyCollector/UpdateSet.h"
#include "pelion/core/Logger.h"
#include "qor/csi/kel/hal/KelHalPropertyListener.h"

#include <list>
#include <utility>

namespace HalUpdateDispatch {

// A listener with the filter made for it (null: none).
using Entry = std::pair<Pelion::Ref<Ostra::MoRef>, Pelion::Ref<KelHalPropertyListener>>;

// Each listener, in order, takes the first filter update of its filter and no other (none
// when its object set is empty); every update no listener took goes, in order, to
// `publisher` (null: nobody). A listener that throws loses that batch, logged to `logger`.
void Dispatch(Ostra::Core::PropertyCollector::UpdateSet* updates, const std::list<Entry>& listeners,
              KelHalPropertyListener* publisher, Pelion::Service::Logger* logger);

} // namespace HalUpdateDispatch
