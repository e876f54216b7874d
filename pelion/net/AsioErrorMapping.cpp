// The one translation from asio error codes to the exceptions of the core library.
#include "pelion/net/AsioErrorMapping.h"

#include "lib/unicode/codeset.h"
#include "pelion/system/SSLException.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <openssl/err.h>

#include <cstdlib>
#include <string>

namespace Pelion::System {

namespace {

// Turns a boost error code into an exception object through a chain of tests in
// ErrorCodeToException, where the first match wins; the other entry points unwrap a system_error,
// throw the result, or both. The test for an aborted operation compares the number alone and comes
// before the category tests, so it takes precedence over them. The two constants used for
// comparison are function-local statics, whose first-use initialization C++ makes thread safe.
const boost::system::error_condition& InvalidArgumentCondition() {
   static const boost::system::error_condition condition(EINVAL, boost::system::generic_category());
   return condition;
}

// What a firewall that blocks the loopback interface makes asio report.
const boost::system::error_code& LoopbackBlockedCode() {
   static const boost::system::error_code code(-1, boost::system::system_category());
   return code;
}

std::string TlsErrorText(int value) {
   char text[256] = {};
   // The detour through unsigned int prevents sign extension: where long has 64 bits, a negative
   // value such as -1 becomes 0xFFFFFFFF and not a number with all 64 bits set.
   ERR_error_string_n(static_cast<unsigned long>(static_cast<unsigned int>(value)), text,
                      sizeof text);
   return text;
}

// The category's message in UTF-8 when it converts, else as it is.
std::string CategoryMessage(const boost::system::error_code& error) {
   std::string message = error.message();
   char* converted = nullptr;
   size_t length = 0;
   // On success the text is in an allocated buffer that this function has to free; on failure
   // `message` is left as it was.
   if (CodeSet_CurrentToUtf8(message.data(), message.size(), &converted, &length)) {
      message.assign(converted, length);
      free(converted);
   }
   return message;
}

} // namespace

void ErrorCodeToException(const boost::system::error_code& error, std::shared_ptr<Exception>& out) {
   if (error.value() == 0) {
      return;
   }
   if (error.value() == boost::asio::error::operation_aborted) {
      out = std::make_shared<CanceledException>();
   } else if (error.category() == boost::asio::error::get_ssl_category()) {
      out = std::make_shared<Ssl::SSLException>(TlsErrorText(error.value()));
   } else if (error == InvalidArgumentCondition()) {
      // Comparing with a condition asks the categories for equivalence, so EINVAL from the system
      // category matches although the condition is in the generic one. The next branch compares
      // two codes, which needs the same value and the same category.
      out = std::make_shared<InvalidArgumentException>();
   } else if (error == LoopbackBlockedCode()) {
      out = std::make_shared<InternalErrorException>(
          "Internal error caused (probably) by a firewall blocking access to the loopback "
          "interface: unsupported scenario.");
   } else {
      out = std::make_shared<SystemException>(error.value(), CategoryMessage(error));
   }
}

void ThrowIfError(const boost::system::error_code& error) {
   std::shared_ptr<Exception> mapped;
   ErrorCodeToException(error, mapped);
   // Null exactly when the error's value is 0, since each other branch of the mapping sets it.
   if (mapped) {
      mapped->Throw();
   }
}

void RethrowSystemError(const boost::system::system_error& error) {
   // Returns normally when the code's value is 0, so a catch clause that calls this must be able
   // to continue.
   ThrowIfError(error.code());
}

void SystemErrorToException(const boost::system::system_error& error,
                            std::shared_ptr<Exception>& out) {
   ErrorCodeToException(error.code(), out);
}

} // namespace Pelion::System
