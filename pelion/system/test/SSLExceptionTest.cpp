// Tests of the TLS failure exception.
#include "pelion/system/SSLException.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace Pelion::Ssl {
namespace {

TEST(SSLException, PrefixesTheMessageKeepsTheTextAndCopiesAsItsOwnType) {
   const SSLException original("handshake failure");
   EXPECT_STREQ(original.what(), "SSL Exception: handshake failure");
   EXPECT_EQ(original.GetText(), "handshake failure");

   std::unique_ptr<Exception> copy(static_cast<const Exception&>(original).Clone());
   auto* typed = dynamic_cast<SSLException*>(copy.get());
   ASSERT_NE(typed, nullptr);
   EXPECT_EQ(typed->GetText(), "handshake failure");
   EXPECT_THROW(copy->Throw(), SSLException);
}

} // namespace
} // namespace Pelion::Ssl
