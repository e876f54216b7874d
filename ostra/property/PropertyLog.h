// The loggers of the property side of the runtime; their entries go through `LogAt`.
#pragma once

#include "ostra/LogAt.h"
#include "pelion/core/Logger.h"

namespace Ostra {

// Children of the default logger, made on first use and kept for the process.
Pelion::Service::Logger* GetProviderLogger();
Pelion::Service::Logger* GetJournalLogger();

} // namespace Ostra
