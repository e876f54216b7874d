// Gzip compression of one file, used for rolled log files.
#pragma once

#include <cstdint>
#include <string>

namespace Pelion::System {

// Writes the gzip form of `source` to `destination` (created or truncated, mode 0600) in
// 48 KiB pieces, then removes the source. Level -1 means 9; a level outside -1..9 is refused.
// On any failure the source stays and the partial destination is removed; nothing is reported,
// since a later clean-up tries again.
void CompressFile(const std::string& source, const std::string& destination, int32_t level);

} // namespace Pelion::System
