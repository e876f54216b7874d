// The core faults the SOAP layers raise, made and thrown in one step.
#pragma once

#include "ostra/MethodFault.h"
#include "pelion/core/Ref.h"

#include <string>

namespace Ostra {

// Ostra::Fault::InvalidRequest with `message` as its message text.
[[noreturn]] void ThrowInvalidRequest(const std::string& message = std::string());
// Ostra::Fault::InvalidArgument naming `property` as the invalid one.
[[noreturn]] void ThrowInvalidArgument(const std::string& property);
// Ostra::Fault::SystemError with `reason`.
Pelion::Ref<MethodFault> CreateSystemError(const std::string& reason);
[[noreturn]] void ThrowSystemError(const std::string& reason);
// Ostra::Fault::SystemError "Internal error" carrying an exception's message.
Pelion::Ref<MethodFault> CreateInternalError(const std::string& message);

} // namespace Ostra
