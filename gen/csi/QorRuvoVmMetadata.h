// The empty VM-metadata record of the agent's API, which the HA code starts from and falls back
// to. It sits beside the package rather than with the other HA helpers in qor/common, which
// stands below the agent's API.
#pragma once

#include "pelion/core/Ref.h"

namespace Csi {
class VirtualMachineMetadata;
}

namespace QorRuvo {

// Replaces what `out` held by a new record: version 0, no fault-domain id, and a dictionary, a
// compatibility matrix and a protection list whose lists are all present and empty.
void NewVirtualMachineMetadata(Pelion::Ref<Csi::VirtualMachineMetadata>& out);

} // namespace QorRuvo
