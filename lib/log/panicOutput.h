// Where a panic's text goes before the process aborts.
#pragma once

// Writes the text where it can be seen and aborts; never returns.
[[noreturn]] void PanicOutput(const char* text);
