// The sources backtraces read their settings from.
#include "pelion/system/BacktraceSettings.h"

namespace Pelion::System {

namespace {

// Holds one process-wide record of two source functions, which start as the defaults here and are
// replaced together.
bool NoSymbolResolution() {
   return false;
}

const char* DefaultComponentName() {
   return "-";
}

BacktraceSettings& Settings() {
   // Built on first use, so static initialisers elsewhere may already call it.
   static BacktraceSettings settings{NoSymbolResolution, DefaultComponentName};
   return settings;
}

} // namespace

const BacktraceSettings& GetBacktraceSettings() {
   return Settings();
}

void SetBacktraceSettings(const BacktraceSettings& settings) {
   Settings() = settings;
}

} // namespace Pelion::System
