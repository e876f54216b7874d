// Reads of the process configuration that the property side makes once per process.
#pragma once

#include <cstdint>
#include <string>

namespace Ostra {

// The value at the slash path of the application's configuration root; `fallback` when
// there is no application, no configuration or no such key.
int64_t ReadConfigInt64(const std::string& path, int64_t fallback);
bool ReadConfigBool(const std::string& path, bool fallback);

} // namespace Ostra
