// Printable names of run-time types.
#pragma once

#include <string>
#include <typeinfo>

namespace Pelion {

// The name the run-time type information gives, with one leading "*" removed (the
// compiler marks some local types that way).
std::string GetTypeName(const std::type_info& type);

} // namespace Pelion
