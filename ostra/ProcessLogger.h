// Children of the default logger that live as long as the process.
#pragma once

#include "pelion/core/Logger.h"

namespace Ostra {

// A new child of the default logger named `name`, never released: a caller keeps it in a
// function-local static so that it is made once.
Pelion::Service::Logger* MakeProcessLogger(const char* name);

} // namespace Ostra
