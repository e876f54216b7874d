// What happens when the process crashes: the crash handlers and limits, set up once.
#pragma once

namespace Pelion::System {

// Installs the crash handler for SIGSEGV, SIGFPE, SIGILL and SIGBUS, ignores SIGPIPE, lifts
// the core-file size limit, makes an uncaught exception take the crash path, and installs
// the system layer's panic output. Each refusal goes to syslog and the rest goes on. Call
// once, after SetPanicDumpLocation and before any thread starts.
void InitProcessSignals();

} // namespace Pelion::System
