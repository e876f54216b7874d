// Parsing of configuration paths: "/"-separated elements, each "name" or "name[id]".
#pragma once

#include <cstddef>
#include <string>

#include "pelion/core/Optional.h"

namespace Pelion::Service::ConfigPath {

struct Element {
   std::string name;
   Optional<std::string> id;
};

// Reads the element at or after `pos` (leading, trailing and repeated slashes are skipped) and
// moves `pos` past it; false when no element is left. An element holding "[" must end with
// "]", else InvalidArgumentException.
bool NextElement(const std::string& path, std::size_t& pos, Element& out);

// Splits at the "/" before the last element; trailing slashes stay part of the last element.
// False when the path holds no element.
bool SplitLastElement(const std::string& path, std::string& parent, std::string& last);

} // namespace Pelion::Service::ConfigPath
