// The collector's graph over the traversal rules, the contents retriever and the update
// checker of the runtime.
#pragma once

#include "ostra/property/CollectorGraph.h"
#include "pelion/core/Ref.h"

namespace Ostra::PropertyCollectorInt {

void CreateStandardCollectorGraph(Pelion::Ref<CollectorGraph>& out);

} // namespace Ostra::PropertyCollectorInt
