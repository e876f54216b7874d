// The fault that names a property path a request got wrong.
#pragma once

#include "gen/nalva/query/Query.h"
#include "pelion/core/Ref.h"

#include <string>

namespace Ostra {

// nalva.query.InvalidProperty with `name` set to the whole path.
Pelion::Ref<Core::InvalidProperty> NewInvalidProperty(const std::string& path);
// Throws it in its exception class.
[[noreturn]] void ThrowInvalidProperty(const std::string& path);

} // namespace Ostra
