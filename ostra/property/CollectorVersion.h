// The version texts of a collector's update sets, and the capping of request limits.
#pragma once

#include "pelion/core/Optional.h"

#include <cstdint>
#include <string>

namespace Ostra::PropertyCollectorInt {

struct ClientVersion {
   int64_t base = 0;
   // -1 when the client does not continue a truncated answer.
   int64_t truncated = -1;
};

// "" or absent: base 0; "N": N > 0; "A_B": A > 0 or exactly "0", B > 0. Anything else throws
// the InvalidCollectorVersion fault.
ClientVersion ParseVersion(const Pelion::Optional<std::string>& text);

// "" while the collector never reported a change, else the decimal version.
std::string CompleteVersionText(int64_t lastVersion);
// "A_B" for a truncated page.
std::string TruncatedVersionText(int64_t base, int64_t sequence);

// A limit of -1 leaves the value; a value of -1 becomes the limit; else the smaller one.
int64_t CapByLimit(int64_t value, int64_t limit);

} // namespace Ostra::PropertyCollectorInt
