// The process-wide bytes that early start-up and the SIGUSR2 handler set: the simulator flag
// and the dump request.
#pragma once

namespace Csi {

// Set by early start-up when the simulator marker file exists; read from any thread.
void SetQueltSimulator();
bool IsQueltSimulator();

// Stores 1 into the dump-request byte: one lock-free store, safe in a signal handler.
void NoteDumpRequest();
bool IsDumpRequested();
// Whether a dump was requested since the last call; clears the request, so any number of
// requests before a poll count as one.
bool TakeDumpRequest();

} // namespace Csi
