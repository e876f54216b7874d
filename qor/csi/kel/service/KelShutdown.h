// How the agent's run loop ends, and the stop that follows it.
#pragma once

// Ends the application's run loop. With `immediate` the stop that follows leaves the process
// at once with status 1 instead of stopping in order. Any thread.
void Kel_RequestShutdown(bool immediate);
// Whether an immediate stop was requested.
bool Kel_IsImmediateShutdownRequested();

// Removes the PID file; then either logs "Shutting down now" and leaves the process at once
// with status 1, or logs "Initiating shutting down", asks the calling thread's pool for an
// orderly shutdown and returns.
void Kel_Shutdown(bool immediate);
