// A compact, machine-readable summary of a call stack: product, build, and module offsets.
#pragma once

#include <cstddef>
#include <cstdint>

// The module that holds an address: its load base and file name, and when asked the nearest
// symbol's name and address. False when no loaded module holds the address.
bool Backtrace_AddressInfo(uintptr_t address, uintptr_t* base, const char** fileName,
                           const char** symbolName, uintptr_t* symbolAddress);

// Writes "[context]<base64 of the record>[/context]" and a NUL into out. The record holds at
// most 640 bytes and 64 frames; it ends early when full. False, writing nothing, when outSize
// is below 1024. Allocates nothing.
bool Backtrace_FormatContext(size_t frameCount, const uintptr_t* frames, char* out, size_t outSize,
                             const char* componentName);
