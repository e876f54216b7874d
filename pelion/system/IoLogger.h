// The shared "IO" logger of the stream layer.
#pragma once

#include "pelion/main/Logger.h"
#include "pelion/main/Ref.h"

namespace Pelion::System {

// (Re)creates it as a child "IO" of the default logger at quiet, so that none of the stream
// layer's messages is written unless its level is raised. Each pool constructor calls it.
void InitIoLogger();
// The current "IO" logger; null before the first InitIoLogger. Thread safe.
Ref<Service::Logger> GetIoLogger();

} // namespace Pelion::System
