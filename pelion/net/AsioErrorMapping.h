// The one translation from asio error codes to the exceptions of the core library.
#pragma once

#include "pelion/core/Exception.h"

#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <memory>

namespace Pelion::System {

// Operation aborted (125, any category): CanceledException; the TLS category: SSLException
// with the TLS library's text; codes equivalent to EINVAL: InvalidArgumentException; -1 in
// the system category (a firewall blocking loopback): InternalErrorException; anything else:
// SystemException with the value and the category's text. Success leaves `out` untouched.
// Thread safe.
void ErrorCodeToException(const boost::system::error_code& error, std::shared_ptr<Exception>& out);
// Throws the mapped exception as its own class; does nothing for success.
void ThrowIfError(const boost::system::error_code& error);
// For catch clauses around synchronous asio calls.
void RethrowSystemError(const boost::system::system_error& error);
void SystemErrorToException(const boost::system::system_error& error,
                            std::shared_ptr<Exception>& out);

} // namespace Pelion::System
