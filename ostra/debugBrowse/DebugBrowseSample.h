// Sample values of types, from which the method page builds its argument templates.
#pragma once

#include "ostra/Any.h"
#include "ostra/Type.h"
#include "pelion/core/Ref.h"

namespace Ostra {

// A value of `type` with every field filled; optional fields are left out from depth 4 on,
// and nothing is made past depth 10 (`out` unset), so self-containing types stay finite.
void MakeSampleValue(Type* type, int depth, Pelion::Ref<Any>& out);

} // namespace Ostra
