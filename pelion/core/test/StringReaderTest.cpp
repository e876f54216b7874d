// Tests of the string reader.
#include "pelion/core/StringReader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Reads "abc" two bytes at a time: first 2, then the 1 that is left, then -1, which an empty
// string gives at once. SetString makes the reader usable again after Close, from the start of the
// new text.
TEST(StringReader, ReadsInPiecesThenReportsTheEnd) {
   Pelion::Ref<Pelion::StringReader> reader;
   Pelion::NewStringReader("abc", reader);
   char buffer[4] = {};
   EXPECT_EQ(reader->Read(buffer, 2), 2);
   EXPECT_EQ(std::string(buffer, 2), "ab");
   EXPECT_EQ(reader->Read(buffer, 2), 1);
   EXPECT_EQ(buffer[0], 'c');
   EXPECT_EQ(reader->Read(buffer, 2), -1);
   reader->Close();

   reader->SetString("xy");
   EXPECT_EQ(reader->Read(buffer, 4), 2);
   EXPECT_EQ(std::string(buffer, 2), "xy");

   Pelion::NewStringReader("", reader);
   EXPECT_EQ(reader->Read(buffer, 4), -1);
}

} // namespace
