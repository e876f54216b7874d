// Carries the base library's log lines into the core runtime's loggers.
#pragma once

#include "pelion/core/Config.h"

#include <cstdint>

namespace Pelion::Service {

// The start-up step: unless "pelion/handleZindleLogging" of the application's root view is
// false (a failed read keeps the default true), attaches the base library's custom output
// so that its lines of level 125 and below, those kept from before included, reach
// ForwardBaseLibraryLine. The outcome is logged at info on the default logger.
void SetUpBaseLibraryLogging(Config::View* root);

// The base library's call-back: translates its level (100..150) to a logger level.
void BridgeLogOutput(int level, char* text);

// Writes one line to the logger its text selects: "vm:<path>" for a line naming a VM's
// configuration file, "DiskLib" for "DISKLIB-" lines, "Libs" for the rest; two noisy lines
// are dropped. A final newline is removed from the text in place.
void ForwardBaseLibraryLine(char* text, int32_t level);

} // namespace Pelion::Service
