// Tests of the translation from asio error codes to the core library's exceptions.
#include <gtest/gtest.h>

#include "lib/ssl/ssl.h"
#include "pelion/core/Exception.h"
#include "pelion/net/AsioErrorMapping.h"
#include "pelion/system/SSLException.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

namespace {

using namespace Pelion;
using namespace Pelion::System;
namespace asio_error = boost::asio::error;

// Checks which exception an asio error code turns into, both as a returned object and as a thrown
// one. A table runs its codes through ErrorCodeToException and ThrowIfError, and a second test
// does the same for a caught system_error. The expected TLS text comes from OpenSSL itself,
// through this helper, so the test doesn't depend on the wording of the library in use.
std::string TlsLibraryText(int value) {
   char text[256] = {};
   ERR_error_string_n(static_cast<unsigned long>(value), text, sizeof text);
   return text;
}

TEST(AsioErrorMapping, EachCodeBecomesItsException) {
   // Comes before the table is built, as the TLS row asks the library for its error text.
   SSLLoadSharedLibraries();
   // OpenSSL packs the library and the reason into one number, which becomes the value of the TLS
   // code.
   const int tlsValue = ERR_PACK(ERR_LIB_SSL, 0, SSL_R_WRONG_VERSION_NUMBER);
   const auto& system = boost::system::system_category();
   const auto& generic = boost::system::generic_category();
   struct Case {
      const char* name;
      boost::system::error_code code;
      // Null: no exception.
      const std::type_info* type;
      std::string message;
      // 0 leaves the number unchecked. The rows that expect a SystemException set it, as only that
      // class is asked for its number.
      int32_t errorNumber = 0;
   };
   const Case cases[] = {
       {"success", {0, system}, nullptr, ""},
       {"aborted", {ECANCELED, system}, &typeid(CanceledException), "Operation was canceled"},
       // Cancellation comes before the TLS category.
       {"aborted in the TLS category",
        {ECANCELED, asio_error::get_ssl_category()},
        &typeid(CanceledException),
        "Operation was canceled"},
       {"TLS error",
        {tlsValue, asio_error::get_ssl_category()},
        &typeid(Ssl::SSLException),
        "SSL Exception: " + TlsLibraryText(tlsValue)},
       {"EINVAL of the system",
        {EINVAL, system},
        &typeid(InvalidArgumentException),
        "Invalid argument"},
       {"EINVAL of the generic category",
        {EINVAL, generic},
        &typeid(InvalidArgumentException),
        "Invalid argument"},
       // 22 means something else in asio's own category, and it does not say otherwise.
       {"22 of an unrelated category",
        {EINVAL, asio_error::get_misc_category()},
        &typeid(SystemException),
        asio_error::get_misc_category().message(EINVAL),
        EINVAL},
       {"loopback blocked",
        {-1, system},
        &typeid(InternalErrorException),
        "Internal error caused (probably) by a firewall blocking access to the loopback "
        "interface: unsupported scenario."},
       // Only the exact code means a blocked loopback.
       {"-1 of the generic category",
        {-1, generic},
        &typeid(SystemException),
        generic.message(-1),
        -1},
       {"anything else",
        {ECONNREFUSED, system},
        &typeid(SystemException),
        std::strerror(ECONNREFUSED),
        ECONNREFUSED},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // A marker object: success must leave the pointer alone, and an error must replace it.
      // Starting from null would not show whether a success had written null.
      auto untouched = std::make_shared<Exception>("untouched");
      std::shared_ptr<Exception> mapped = untouched;
      ErrorCodeToException(c.code, mapped);
      if (c.type == nullptr) {
         EXPECT_EQ(mapped, untouched);
         EXPECT_NO_THROW(ThrowIfError(c.code));
         continue;
      }
      ASSERT_NE(mapped, untouched);
      // Compares the exact class. A dynamic_cast would also accept a class derived from the
      // expected one.
      EXPECT_EQ(typeid(*mapped), *c.type);
      EXPECT_EQ(std::string(mapped->what()), c.message);
      if (c.errorNumber != 0) {
         EXPECT_EQ(dynamic_cast<SystemException&>(*mapped).GetErrorNumber(), c.errorNumber);
      }
      // Thrown as its own class, not as the base.
      try {
         ThrowIfError(c.code);
         ADD_FAILURE() << "nothing thrown";
      } catch (const Exception& e) {
         EXPECT_EQ(typeid(e), *c.type);
      }
   }
}

TEST(AsioErrorMapping, CaughtSystemErrorsMapByTheirCode) {
   // Built from asio's own constant, whose value is the system's ECONNREFUSED, so the number
   // expected below is the one that went in.
   const boost::system::system_error refused(asio_error::connection_refused, "connect");
   std::shared_ptr<Exception> mapped;
   SystemErrorToException(refused, mapped);
   // Stops the test on a null or wrong result before the next line dereferences it.
   ASSERT_NE(dynamic_cast<SystemException*>(mapped.get()), nullptr);
   EXPECT_EQ(dynamic_cast<SystemException&>(*mapped).GetErrorNumber(), ECONNREFUSED);
   EXPECT_THROW(RethrowSystemError(refused), SystemException);
   // operation_aborted is ECANCELED in the system category, the same code as the "aborted" row of
   // the table.
   EXPECT_THROW(RethrowSystemError(boost::system::system_error(asio_error::operation_aborted)),
                CanceledException);
}

} // namespace
