// The program's own ioctl entry point: a non-blocking switch that a driver refuses is made
// through fcntl instead.
#pragma once

namespace Pelion::System {

using IoctlFunction = int (*)(int descriptor, unsigned long request, void* argument);

// The fallback over `next` (the system's ioctl in the program): FIONBIO refused with ENOTTY
// sets or clears O_NONBLOCK through fcntl, 0 on success; when fcntl fails too the result is
// -1 with ENOTTY, as the refusal was. Every other outcome of `next` is returned unchanged.
int IoctlWithFallback(IoctlFunction next, int descriptor, unsigned long request, void* argument);

} // namespace Pelion::System
