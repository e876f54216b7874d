// The agent's two signal handlers: SIGUSR2 asks for a state dump, SIGTERM ends the process.
#pragma once

// Installs both handlers; a failure goes to syslog at alert priority and start-up goes on.
// SIGUSR2 stores 1 into the dump-request byte. SIGTERM ends the process at once with status 0:
// no destructors, no orderly stop, the PID file stays. The exit path flushes the standard
// streams, which takes locks the interrupted thread may hold, so the handler only writes a
// byte to a pipe and a watcher thread, started here before the handler, does the leaving.
// Call once, on the main thread, before the process starts other threads.
void Kel_InstallSignalHandlers();
