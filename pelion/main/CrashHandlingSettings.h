// The crash-related settings the application applies during its start-up.
#pragma once

#include "pelion/core/Config.h"

namespace Pelion::Service {

// "pelion/useMallocGuards": the allocator fills allocated and freed memory with a pattern.
// A malformed value throws.
void SetMallocGuards(const Config::View& root);

// "pelion/crashhandling/enforceOwnPanic": panics when the Panic that the dynamic linker
// resolves globally is another library's. A malformed value throws.
void CheckOwnPanic(const Config::View& root);

// Where crash reports and live core dumps go: "panic/directory" and "panic/name", by
// default the log directory and name; set only when log files are written or the directory
// is given explicitly. Malformed values are logged and what was read before them is used.
void SetPanicDumpLocationFromConfig(const Config::View& root);

// Installs OutOfMemoryHandler as the allocator's new-handler unless "panicOnNewFailure" is
// false; a malformed value is logged and counts as true.
void InstallOutOfMemoryHandler(const Config::View& root);

// The first failed allocation of the process logs and panics; a failure on that thread
// during the panic aborts; failures on other threads wait for the panic to end the process.
void OutOfMemoryHandler();

} // namespace Pelion::Service
