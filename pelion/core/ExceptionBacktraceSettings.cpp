// How much of an exception's backtrace the formatter shows.
#include "pelion/core/ExceptionBacktraceSettings.h"

namespace Pelion {

namespace {
// A function-local record, so formatting during static initialisation finds the defaults.
ExceptionBacktraceSettings& Settings() {
   static ExceptionBacktraceSettings settings;
   return settings;
}
} // namespace

const ExceptionBacktraceSettings& GetExceptionBacktraceSettings() {
   return Settings();
}

void SetExceptionBacktraceSettings(const ExceptionBacktraceSettings& settings) {
   Settings() = settings;
}

} // namespace Pelion
