// Plugs the per-session collectors into the process-wide collector object.
#pragma once

#include "ostra/property/CollectorGraph.h"
#include "ostra/property/PropertyCollectorSingleton.h"
#include "pelion/core/Ref.h"

namespace Ostra::PropertyCollectorInt {

// Makes collectors whose filters and retrievals run over `graph`.
void CreatePropertyCollectorFactory(CollectorGraph* graph, Pelion::Ref<CollectorFactory>& out);

} // namespace Ostra::PropertyCollectorInt
