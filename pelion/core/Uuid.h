// Random UUIDs in their canonical text form.
#pragma once

#include <string>

namespace Pelion {

// A new random UUID as "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx". A failure stops the process.
std::string GenerateUuid();

} // namespace Pelion
