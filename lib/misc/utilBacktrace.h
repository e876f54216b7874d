// Backtrace of the calling thread along its frame-pointer chain.
#pragma once

// Receives each line as a printf-style format and its arguments.
typedef void (*Util_OutputFunc)(void* data, const char* format, ...);

// Writes "Backtrace:\n" (or "Backtrace for bugNr=%d\n" when bugNr is not 0), one line per
// frame with its saved frame pointer and return address, then the same frames again with
// the symbol, object and load address the dynamic loader knows for each. Each walk stops
// after 256 frames or at a frame pointer that leaves the thread's stack area near the first
// frame, so it cannot fail.
void Util_BacktraceToFunc(int bugNr, Util_OutputFunc outFunc, void* outFuncData);
