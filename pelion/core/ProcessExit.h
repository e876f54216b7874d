// Ending the process at once.
#pragma once

#include <cstdint>

namespace Pelion::System {

// abort(): a core file where the system allows one.
[[noreturn]] void AbortProcess();

// Flushes the standard I/O streams and ends with _exit(status): no destructor or exit
// handler runs.
[[noreturn]] void ExitImmediately(int32_t status);

} // namespace Pelion::System
