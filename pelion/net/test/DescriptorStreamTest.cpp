// Descriptor streams: description, cancel and release.
#include <gtest/gtest.h>

#include "pelion/main/Exception.h"
#include "pelion/net/DescriptorStreamAsio.h"
#include "pelion/net/test/StreamTestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <regex>
#include <string>

namespace {

using namespace Pelion;
using namespace Pelion::System;
using namespace Pelion::System::Testing;

using DescriptorStreamTest = StreamTest;

TEST_F(DescriptorStreamTest, DescribesTheDescriptorOnlyAndHasNoBindings) {
   DescriptorPair pair = DescriptorPair::Sockets();
   int fd = pair.TakeFirst();
   Ref<DescriptorStream> stream = new DescriptorStreamAsio(fd);
   EXPECT_TRUE(std::regex_match(
       stream->ToString(), std::regex("<io_obj p:0x[0-9a-f]{8,}, h:" + std::to_string(fd) + ", >")))
       << stream->ToString();
   Ref<BindingInfo> local, peer;
   EXPECT_THROW(stream->QueryBindingInfo(typeid(BindingInfo), local, peer), NotSupportedException);
   stream->Close();
   EXPECT_NE(stream->ToString().find("h:-1,"), std::string::npos);
}

TEST_F(DescriptorStreamTest, CancelAbortsPendingOperationsAndKeepsTheStream) {
   DescriptorPair pair = DescriptorPair::Sockets();
   Ref<DescriptorStream> stream = new DescriptorStreamAsio(pair.TakeFirst(), nullptr);
   char buffer[4];
   Outcome read;
   stream->AsyncRead(buffer, sizeof buffer, read.ReadCallback());
   stream->Cancel();
   ASSERT_TRUE(read.Wait());
   EXPECT_TRUE(read.FailedWith<CanceledException>());

   Outcome again;
   stream->AsyncRead(buffer, sizeof buffer, again.ReadCallback());
   ASSERT_EQ(write(pair.second, "ok", 2), 2);
   ASSERT_TRUE(again.Wait());
   EXPECT_TRUE(again.Succeeded());
   EXPECT_EQ(again.Bytes(), 2);
}

TEST_F(DescriptorStreamTest, ReleaseHandsTheDescriptorBackOnce) {
   DescriptorPair pair = DescriptorPair::Sockets();
   int fd = pair.TakeFirst();
   Ref<DescriptorStream> stream = new DescriptorStreamAsio(fd);
   char buffer[4];
   Outcome pending;
   stream->AsyncRead(buffer, sizeof buffer, pending.ReadCallback());

   EXPECT_EQ(stream->Release(), fd);
   ASSERT_TRUE(pending.Wait());
   EXPECT_TRUE(pending.FailedWith<CanceledException>());
   EXPECT_EQ(stream->Release(), -1);
   EXPECT_THROW(stream->Write("x", 1), TimeoutException);
   stream->Cancel();
   stream->Close();
   stream = nullptr;

   // Still open and the caller's.
   ASSERT_EQ(write(fd, "mine", 4), 4);
   EXPECT_EQ(read(pair.second, buffer, sizeof buffer), 4);
   close(fd);
}

TEST_F(DescriptorStreamTest, CancelAndReleaseOfAClosedStreamDoNothing) {
   DescriptorPair pair = DescriptorPair::Sockets();
   Ref<DescriptorStream> stream = new DescriptorStreamAsio(pair.TakeFirst());
   stream->Close();
   stream->Cancel();
   EXPECT_EQ(stream->Release(), -1);
}

TEST_F(DescriptorStreamTest, CreatedOnlyOnPoolThreads) {
   DescriptorPair pair = DescriptorPair::Sockets();
   std::string error;
   std::thread outsider([&] {
      try {
         Ref<DescriptorStream> stream = new DescriptorStreamAsio(pair.first);
      } catch (const Exception& e) {
         error = e.what();
      }
   });
   outsider.join();
   EXPECT_EQ(error, "Wrong Thread");
   // The descriptor stayed the caller's.
   EXPECT_NE(fcntl(pair.first, F_GETFD), -1);
}

} // namespace
