// The agent's PID file.
#pragma once

// "/var/run/zembla/zembla-kel.PID".
extern const char kKelPidFilePath[];

// Writes the process id in decimal, with no newline, creating the file with mode 0644 (before
// the umask) or truncating it. A core-library failure is logged as a warning ("Failed to write
// PID file %1: %2") and the process goes on without one.
void Kel_WritePidFile();
// Deletes the PID file if it exists; never fails.
void Kel_RemovePidFile();
