// Escaping of message bytes, against a byte-by-byte rendering of the rules.
#include "pelion/core/LogEscape.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/StringWriter.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using Pelion::Service::WriteEscaped;

std::string Expected(const std::string& message) {
   std::string out;
   for (unsigned char c : message) {
      if (c == '\n') {
         out += "\n--> ";
      } else if ((c >= 0x01 && c <= 0x08) || c == 0x0B || c == 0x0C || (c >= 0x0E && c <= 0x1F) ||
                 c == 0x7F) {
         char text[5];
         snprintf(text, sizeof text, "\\x%02x", c);
         out += text;
      } else {
         out += static_cast<char>(c);
      }
   }
   return out;
}

// Every byte value at every position of a message longer than a few machine words, so that
// each byte is met both alone and inside a word of plain bytes.
TEST(LogEscape, EveryByteAtEveryPosition) {
   for (int byte = 0; byte < 256; ++byte) {
      for (size_t at = 0; at < 24; ++at) {
         std::string message(24, 'a');
         message[at] = static_cast<char>(byte);
         message[23 - at] = static_cast<char>(0xC3);
         Pelion::Ref<Pelion::StringWriter> out = Pelion::NewStringWriter();
         WriteEscaped(*out, message.data(), static_cast<int32_t>(message.size()));
         ASSERT_EQ(out->GetString(), Expected(message)) << "byte " << byte << " at " << at;
      }
   }
}

TEST(LogEscape, PlainRunsGoOutInOneWrite) {
   struct Counting : Pelion::Writer, Pelion::ObjectImpl {
      void Write(const void*, int32_t) override { ++writes; }
      void Close() override {}
      int writes = 0;
   };
   Pelion::Ref<Counting> out(new Counting());
   const std::string message = "first run\x1bsecond run";
   WriteEscaped(*out, message.data(), static_cast<int32_t>(message.size()));
   EXPECT_EQ(out->writes, 3);
}

} // namespace
