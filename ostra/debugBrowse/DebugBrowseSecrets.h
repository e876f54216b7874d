// Copies of values with the fields under the secret mark taken out.
#pragma once

#include "ostra/Any.h"
#include "pelion/core/Ref.h"

namespace Ostra {

// `value` itself when it holds no data object; otherwise a copy in which every secret field,
// at any depth, is unset (a required one holds its type's empty value).
Pelion::Ref<Any> CopyWithoutSecrets(Any* value);

} // namespace Ostra
