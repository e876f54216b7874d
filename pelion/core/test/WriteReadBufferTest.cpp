// Tests of the write-then-read buffer.
#include "pelion/core/WriteReadBuffer.h"
#include "pelion/core/Exception.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Pelion::Ref;
using Pelion::WriteReadBuffer;

// Checks a buffer that is first written and then read: the first Read ends the writing, and only
// from then on may Rewind go back to the start. ReadAll drains the buffer in pieces until Read
// returns -1, and Bytes supplies the data to compare with.
std::string ReadAll(WriteReadBuffer& buffer, int32_t piece) {
   std::string out;
   std::string chunk(static_cast<size_t>(piece), '\0');
   for (int32_t n; (n = buffer.Read(chunk.data(), piece)) != -1;) {
      EXPECT_GT(n, 0);
      out.append(chunk, 0, static_cast<size_t>(n));
   }
   return out;
}

std::string Bytes(size_t length) {
   std::string s;
   for (size_t i = 0; i < length; ++i) {
      // The pattern repeats every 251 bytes, which does not divide 1024, so a swapped chunk shows:
      // byte 0 is 0, byte 1024 is 7168 % 251 = 140.
      s += static_cast<char>(i * 7 % 251);
   }
   return s;
}

TEST(WriteReadBuffer, ReadsBackAcrossChunks) {
   for (size_t length : {0u, 1u, 1023u, 1024u, 1025u, 2500u, 4096u}) {
      SCOPED_TRACE(length);
      Ref<WriteReadBuffer> buffer;
      Pelion::NewWriteReadBuffer(buffer);
      const std::string data = Bytes(length);
      // Uneven writes, so chunk edges fall inside them.
      for (size_t at = 0; at < length; at += 333) {
         // The last write takes the remainder: 1025 bytes go in as 333, 333, 333 and 26.
         const size_t n = std::min<size_t>(333, length - at);
         buffer->Write(data.data() + at, static_cast<int32_t>(n));
      }
      EXPECT_EQ(buffer->GetLength(), length);
      EXPECT_EQ(ReadAll(*buffer, 700), data);
   }
}

TEST(WriteReadBuffer, WritesStopAndRewindStartsOnceReadingBegins) {
   Ref<WriteReadBuffer> buffer;
   Pelion::NewWriteReadBuffer(buffer);
   const std::string data = Bytes(2500);
   buffer->Write(data.data(), static_cast<int32_t>(data.size()));
   EXPECT_THROW(buffer->Rewind(), Pelion::InvalidStateException);

   char first[10];
   EXPECT_EQ(buffer->Read(first, sizeof first), 10);
   EXPECT_THROW(buffer->Write("x", 1), Pelion::InvalidStateException);
   // The refused write changed neither content nor position, so reading goes on at byte 10.
   EXPECT_EQ(ReadAll(*buffer, 1000), data.substr(10));
   buffer->Rewind();
   EXPECT_EQ(ReadAll(*buffer, 4096), data);
   // The length is all that was written, not what is left to read.
   EXPECT_EQ(buffer->GetLength(), 2500u);
}

} // namespace
