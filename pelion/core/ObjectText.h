// The default description of an object: its dynamic type and address.
#pragma once

#include "pelion/core/Object.h"

#include <string>

namespace Pelion {

// "[<type name>:0x<address>]" with the address in at least eight lower-case hexadecimal
// digits; "<Unknown Type>" when the text cannot be built. Never throws.
std::string DescribeObject(const Object& object) noexcept;

} // namespace Pelion
