// The faults the property collector throws.
#pragma once

#include "gen/nalva/query/Query.h"
#include "ostra/FaultThrow.h"
#include "ostra/PropertyPath.h"
#include "ostra/nalva/Nalva.h"

#include <string>

namespace Ostra::PropertyCollectorInt {

// Creates a fault object and throws it inside its own Exception type, from which a handler can
// take the fault back with GetFault(); being [[noreturn]], both functions let callers go on
// without a return.
[[noreturn]] inline void ThrowRequestCanceled() {
   Pelion::Ref<Fault::RequestCanceled> fault(new Fault::RequestCanceled());
   throw Fault::RequestCanceled::Exception(fault.Get());
}

[[noreturn]] inline void ThrowInvalidCollectorVersion() {
   Pelion::Ref<Core::InvalidCollectorVersion> fault(new Core::InvalidCollectorVersion());
   throw Core::InvalidCollectorVersion::Exception(fault.Get());
}

} // namespace Ostra::PropertyCollectorInt
