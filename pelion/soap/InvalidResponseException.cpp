// The formatted texts of unusable SOAP responses.
#include "pelion/soap/InvalidResponseException.h"

#include "pelion/core/Formatter.h"

namespace Pelion::Soap {

// Builds the messages that carry a number and returns the exception by value, leaving the throw to
// the caller.
InvalidResponseException InvalidResponseException::InvalidCode(int32_t code,
                                                               const std::string& reason) {
   return InvalidResponseException(FormatString("Invalid response code: %1 %2", code, reason));
}

InvalidResponseException InvalidResponseException::AtLine(int32_t line,
                                                          const std::string& message) {
   return InvalidResponseException(FormatString("at line number %1, %2", line, message));
}

} // namespace Pelion::Soap
