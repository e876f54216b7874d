// Tests of the string writer.
#include "pelion/core/StringWriter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Collects bytes by explicit length, so an embedded zero byte counts like another character, and
// checks that both Close and Clear leave the writer with nothing collected.
TEST(StringWriter, CollectsUntilClosedOrCleared) {
   Pelion::Ref<Pelion::StringWriter> writer;
   Pelion::NewStringWriter(writer);
   writer->Write("ab", 2);
   writer->Write("c\0d", 3);
   EXPECT_EQ(writer->GetLength(), 5u);
   EXPECT_EQ(writer->ToString(), std::string("abc\0d", 5));
   writer->Close();
   EXPECT_EQ(writer->GetLength(), 0u);
   writer->Write("e", 1);
   writer->Clear();
   EXPECT_EQ(writer->GetString(), "");
}

} // namespace
