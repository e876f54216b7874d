// The process-wide table of HTTP status reason texts.
#pragma once

#include <cstdint>

namespace Pelion::Http {

// The reason text of a status code ("Not Found" for 404); "Unknown" for a code the table
// lacks. The texts live for the whole process.
const char* GetStatusText(int32_t code);

} // namespace Pelion::Http
