// How the process reports a fatal error and ends.
#pragma once

namespace Pelion::System {

// Marks the base library's locks as panicking, writes the message to standard error, then
// (off the hypervisor kernel) forks a copy of the process that logs the message with a
// backtrace under a 15-second alarm, while this process aborts at once so its core file
// shows the moment of failure. On the hypervisor kernel, or when the fork fails, the
// logging happens (or is skipped) in the process itself before it aborts. Any thread; never
// returns, never throws.
[[noreturn]] void PanicAndAbort(const char* message);

// Logs "\n\nPanic: <message>\nBacktrace:\n<backtrace of the calling thread>" at panic level
// on the default logger (before start-up has set its outputs, into its early ring only).
void LogPanic(const char* message);

// Makes PanicAndAbort the base library's panic output, so that Panic ends here.
void InstallPanicOutput();

} // namespace Pelion::System
