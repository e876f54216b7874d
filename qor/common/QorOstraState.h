// The process-wide state the runtime's SOAP units share.
#pragma once

#include "pelion/core/Logger.h"

namespace QorOstraState {

// The default logger once Init ran.
Pelion::Service::Logger* GetRuntimeLogger();
// Set once the adapters run; never cleared.
void SetAdaptersStarted();
void ReleaseServiceInstance();

} // namespace QorOstraState
