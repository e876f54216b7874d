// A response status that a synchronous call does not accept.
#pragma once

#include "pelion/core/Exception.h"

#include <cstdint>
#include <string>

namespace Pelion::Http {

// "HTTP error: <code> <reason>".
class HttpException : public Exception {
public:
   HttpException(int32_t status, const std::string& reason)
       : Exception("HTTP error: " + std::to_string(status) + " " + reason), status(status),
         reason(reason) {}
   PELION_EXCEPTION_COPY(HttpException)

   int32_t GetStatus() const noexcept { return status; }
   const std::string& GetReason() const noexcept { return reason; }

private:
   int32_t status;
   std::string reason;
};

} // namespace Pelion::Http
