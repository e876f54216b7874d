// What happens when a started application leaves through exit() instead of Shutdown.
#pragma once

#include "pelion/core/Config.h"

namespace Pelion::Service {

// "pelion/alertOnMissingQuickExit" and "pelion/quickExitInAtExit", both true by default;
// malformed values throw.
void ReadQuickExitSettings(const Config::View& root);

// Registers CheckQuickExit among the process's exit handlers.
void RegisterQuickExitCheck();

// The exit handler: raises the missing-quick-exit alert, then, unless quick exit is off,
// ends the process at once with `status` (the value given to exit), skipping the remaining
// exit handlers and static destructors.
void CheckQuickExit(int status, void* unused);

} // namespace Pelion::Service
