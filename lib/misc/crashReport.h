// The crash report that a fatal signal leaves behind: signal, registers, stack and backtrace.
#pragma once

#include <csignal>

// Where reports go: a file name prefix (at most 31 bytes) and a directory (at most 4096 bytes),
// both cut with the bounded formatter. No report is written while either is empty.
void CrashReport_SetLocation(const char* prefix, const char* directory);

// Writes "<directory>/<prefix>-<pid>-<build>.txt" from a fatal signal's handler. The first
// fault of the process truncates the file, a later one appends. Async-signal-safe: no lock,
// no allocation, no log. Returns true when opening or a write failed.
bool CrashReport_Write(bool isFirst, const siginfo_t* signalInfo, const void* context);
