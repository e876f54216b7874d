// Where a panic's text goes before the process aborts.
#pragma once

// Receives the panic text; must end the process.
typedef void (*PanicOutputFunc)(const char* text);

// Hands the text to the installed output; aborts should that output return.
[[noreturn]] void PanicOutput(const char* text);

// Replaces the output; null restores the default, which writes the text to standard error
// and aborts. Safe to call at any time from any thread.
void PanicOutput_Set(PanicOutputFunc output);

// Writes the text straight to the standard error descriptor, taking no lock.
void PanicOutput_WriteStderr(const char* text);
