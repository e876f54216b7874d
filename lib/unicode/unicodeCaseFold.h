// Simple case folding of UTF-16 units, for case-insensitive comparison.
#pragma once

#include <cstdint>

// The folded unit (Unicode 5.0 simple folding within the Basic Multilingual Plane); units
// without a folding, surrogates included, come back unchanged.
uint16_t UnicodeFoldCase(uint16_t unit);
