// A SOAP response the client cannot use.
#pragma once

#include "pelion/core/Exception.h"

#include <cstdint>
#include <string>

namespace Pelion::Soap {

class InvalidResponseException : public Exception {
public:
   explicit InvalidResponseException(const std::string& message) : Exception(message) {}
   PELION_EXCEPTION_COPY(InvalidResponseException)

   static InvalidResponseException MissingBody() {
      return InvalidResponseException("Missing Body");
   }
   static InvalidResponseException MissingFault() {
      return InvalidResponseException("Missing Fault");
   }
   // "Invalid response code: <code> <reason>".
   static InvalidResponseException InvalidCode(int32_t code, const std::string& reason);
   // "at line number <line>, <message>".
   static InvalidResponseException AtLine(int32_t line, const std::string& message);
};

} // namespace Pelion::Soap
