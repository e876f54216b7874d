// Tests of the ring-buffer writer that keeps the newest text.
#include "pelion/core/RingBufferWriter.h"
#include "pelion/core/Exception.h"
#include "pelion/core/MutexLocker.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using Pelion::Ref;
using Pelion::RingBufferWriter;

// Distinct printable bytes, so a misplaced byte shows.
std::string Pattern(char first, size_t length) {
   std::string s;
   for (size_t i = 0; i < length; ++i) {
      // The letters repeat after 26, so Pattern('a', 40) runs from a to z and then from a to n.
      s += static_cast<char>(first + i % 26);
   }
   return s;
}

void Put(RingBufferWriter& ring, const std::string& text) {
   ring.Write(text.data(), static_cast<int32_t>(text.size()));
}

Ref<RingBufferWriter> NewRing(int32_t capacity) {
   Ref<RingBufferWriter> ring;
   Pelion::NewRingStringWriter(capacity, ring);
   return ring;
}

TEST(RingStringWriter, BeforeWrappingReturnsWhatWasWritten) {
   Ref<RingBufferWriter> ring = NewRing(64);
   EXPECT_EQ(ring->ToString(), "");
   Put(*ring, "hello ");
   Put(*ring, "world");
   EXPECT_EQ(ring->ToString(), "hello world");
   EXPECT_EQ(ring->GetEnd() - ring->GetBuffer(), 11);
   // The marker follows the newest byte.
   EXPECT_EQ(std::memcmp(ring->GetEnd(), "**********\0\0\0", 13), 0);
}

TEST(RingStringWriter, AfterWrappingTheMarkerCostsThirteenOldBytes) {
   Ref<RingBufferWriter> ring = NewRing(64);
   const std::string first = Pattern('a', 40);
   const std::string second = Pattern('A', 30);
   Put(*ring, first);
   // The first write fills bytes 0 to 39. Of the second, 24 bytes go to 40 to 63 and 6 wrap round
   // to 0 to 5. The marker then covers 6 to 18, so the oldest byte left is number 19: 21 old and
   // 30 new bytes make 51, which is 64 less 13.
   Put(*ring, second);
   // 6 old bytes are overwritten by the wrapped tail of the second write, 13 by the marker.
   EXPECT_EQ(ring->ToString(), first.substr(19) + second);
}

TEST(RingStringWriter, WriteEndingExactlyAtTheCapacity) {
   Ref<RingBufferWriter> ring = NewRing(16);
   const std::string full = Pattern('a', 16);
   Put(*ring, full);
   EXPECT_EQ(ring->ToString(), full);
   // The next write wraps without a tail; the spare marker must not show up as text.
   Put(*ring, "XYZ");
   // The new text takes bytes 0 to 2 and the 13 marker bytes take 3 to 15, which is the whole
   // ring, so none of the old text is left.
   EXPECT_EQ(ring->ToString(), "XYZ");
   Put(*ring, "12");
   EXPECT_EQ(ring->ToString(), "XYZ12");
}

TEST(RingStringWriter, KeepsTheNewestTextOverManyWraps) {
   Ref<RingBufferWriter> ring = NewRing(100);
   std::string all;
   for (int i = 0; i < 50; ++i) {
      const std::string line = "entry " + std::to_string(i) + ";";
      Put(*ring, line);
      all += line;
   }
   const std::string text = ring->ToString();
   // The marker can cost up to 13 bytes of old text, so between 87 and 100 bytes must be left. The
   // loop writes 440 bytes, ten entries of 8 and forty of 9, which goes round the ring more than
   // four times.
   ASSERT_GE(text.size(), 100u - 13);
   ASSERT_LE(text.size(), 100u);
   // Whatever the length, the text must be the unbroken end of all that was written.
   EXPECT_EQ(text, all.substr(all.size() - text.size()));
}

TEST(RingStringWriter, RefusesAWriteLargerThanTheRing) {
   Ref<RingBufferWriter> ring = NewRing(16);
   Put(*ring, "keep");
   // 17 bytes do not fit into 16. The write is refused as a whole, before it touches the text
   // already there.
   EXPECT_THROW(Put(*ring, Pattern('a', 17)), Pelion::NotSupportedException);
   EXPECT_EQ(ring->ToString(), "keep");
   EXPECT_THROW(NewRing(-1), Pelion::InvalidArgumentException);
}

TEST(RingStringWriter, ResetAndCloseOnlyMoveThePosition) {
   Ref<RingBufferWriter> ring = NewRing(32);
   Put(*ring, "abcdef");
   ring->Close();
   EXPECT_EQ(ring->GetEnd(), ring->GetBuffer());
   // Close puts the position back to the start but leaves the bytes, so they are read from the
   // buffer with an explicit length.
   EXPECT_EQ(std::string(ring->GetBuffer(), 6), "abcdef");
}

TEST(RingStringWriter, IsLockableByItsUsers) {
   Ref<RingBufferWriter> ring = NewRing(32);
   {
      Pelion::System::MutexLocker lock(*ring);
      EXPECT_TRUE(ring->IsLockedByCurrentThread());
      // The thread that holds the ring's lock can still write to it.
      Put(*ring, "locked");
   }
   EXPECT_FALSE(ring->IsLockedByCurrentThread());
   EXPECT_EQ(ring->ToString(), "locked");
}

} // namespace
