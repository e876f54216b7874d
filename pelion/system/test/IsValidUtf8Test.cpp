// Tests of the UTF-8 well-formedness check.
#include "pelion/system/IsValidUtf8.h"

#include <gtest/gtest.h>

namespace Pelion::System {
namespace {

TEST(IsValidUtf8, AcceptsOnlyWellFormedSequences) {
   struct Case {
      std::string bytes;
      bool valid;
   };
   const Case cases[] = {
       {"", true},
       {"abc", true},
       {"\xC3\xA9", true},             // U+00E9
       {"\xF4\x8F\xBF\xBF", true},     // U+10FFFF, the last code point
       {std::string("a\0b", 3), true}, // an embedded NUL is a character
       {"\x80", false},                // lone continuation byte
       {"\xC3", false},                // truncated at the end
       {"\xC0\x80", false},            // overlong NUL
       {"\xE0\x80\xAF", false},        // overlong three-byte form
       {"\xED\xA0\x80", false},        // surrogate U+D800
       {"\xF4\x90\x80\x80", false},    // above U+10FFFF
       {"\xE2\x82", false},            // truncated three-byte sequence
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(testing::PrintToString(c.bytes));
      EXPECT_EQ(IsValidUtf8(c.bytes), c.valid);
   }
}

} // namespace
} // namespace Pelion::System
