// The process-wide "StackTracer" logger, under which stack traces are logged.
#pragma once

#include "pelion/core/Logger.h"
#include "pelion/core/Ref.h"

namespace Pelion::Service {

// Creates the logger as a child of the default logger unless it exists; safe from any thread,
// and concurrent calls leave exactly one. A creation failure propagates.
void InitStackTracer();
// The logger, or null before InitStackTracer.
void GetStackTracer(Ref<Logger>& out);

} // namespace Pelion::Service
