// The values of the cluster file's settings lines: whole numbers and a VM's FIELD=VALUE words.
#pragma once

#include "tools/mgmt-standin/ClusterFile.h"

#include <cstdint>
#include <string>
#include <vector>

namespace MgmtStandin {

// `text` as a decimal number within [low, high]; no sign but "-", no spaces.
bool ParseWholeNumber(const std::string& text, int64_t low, int64_t high, int64_t& out);

// The FIELD=VALUE words of `words` from `first` on into `out`; false with `error` for an
// unknown field, one given twice, a word without "=", an empty value, or a value that is not
// the field's integer or "true"/"false".
bool ParseVmSettings(const std::vector<std::string>& words, size_t first, VmSettings& out,
                     std::string& error);

} // namespace MgmtStandin
