// Internals of the fence probe shared with its tests.
#pragma once

#include <cstdint>

// The probe's decision from cpuid leaf 0 (highest leaf, 12-byte vendor string) and the
// leaf-1 signature: true only for AMD family 0Fh with a full model number below 64.
bool AtomicFenceNeeded(uint32_t maxLeaf, const char vendor[12], uint32_t signature);
