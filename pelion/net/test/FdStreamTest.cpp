// Fd streams over pipes: end of the pipe, descriptions and writes without readiness waits.
#include <gtest/gtest.h>

#include "pelion/net/AnonPipeBindingInfo.h"
#include "pelion/net/FdStreamAsio.h"
#include "pelion/net/test/StreamTestSupport.h"

#include <unistd.h>

#include <string>

namespace {

using namespace Pelion;
using namespace Pelion::System;
using namespace Pelion::System::Testing;

using FdStreamTest = StreamTest;

// Runs fd streams over an anonymous pipe, whose first end reads and whose second end writes. A
// test gives the stream one end and, where data must flow, uses the other with plain system calls.
// The cases are the writer's close as the reader sees it, the description of a pipe, and transfers
// of no bytes.
TEST_F(FdStreamTest, EndOfThePipeIsAnOrdinaryEnd) {
   DescriptorPair pair = DescriptorPair::Pipe();
   Ref<Stream> output = new FdStreamAsio(pair.TakeFirst());
   ASSERT_EQ(write(pair.second, "last", 4), 4);
   // The writer is gone before the first read, yet the 4 bytes still in the pipe must arrive
   // before the end does.
   pair.CloseSecond();

   char buffer[16];
   Outcome data;
   output->AsyncRead(buffer, sizeof buffer, data.ReadCallback());
   ASSERT_TRUE(data.Wait());
   EXPECT_TRUE(data.Succeeded());
   EXPECT_EQ(data.Bytes(), 4);

   Outcome end;
   output->AsyncRead(buffer, sizeof buffer, end.ReadCallback());
   ASSERT_TRUE(end.Wait());
   EXPECT_TRUE(end.Succeeded());
   EXPECT_EQ(end.Bytes(), 0);
   // The end lasts: a blocking read after it gets 0 as well.
   EXPECT_EQ(output->Read(buffer, sizeof buffer), 0);
}

TEST_F(FdStreamTest, BothEndsAreOneAnonymousPipeDescription) {
   DescriptorPair pair = DescriptorPair::Pipe();
   int fd = pair.TakeFirst();
   Ref<Stream> stream = new FdStreamAsio(fd);
   const std::string fdText = "<fd " + std::to_string(fd) + ">";
   EXPECT_NE(
       stream->ToString().find(", h:" + std::to_string(fd) + ", " + fdText + ", " + fdText + ">"),
       std::string::npos)
       << stream->ToString();

   Ref<BindingInfo> local, peer;
   stream->QueryBindingInfo(typeid(AnonPipeBindingInfo), local, peer);
   ASSERT_TRUE(local);
   // One description stands for both ends, as the stream knows a single descriptor.
   EXPECT_EQ(local, peer);
   auto* pipe = dynamic_cast<AnonPipeBindingInfo*>(local.Get());
   ASSERT_NE(pipe, nullptr);
   EXPECT_EQ(pipe->GetDescriptor(), fd);
   EXPECT_EQ(local->ToString(), fdText);

   // Other kinds: the stream base answers, with nothing.
   stream->QueryBindingInfo(typeid(SSLBindingInfo), local, peer);
   // Both references held the pipe's description from the query before, so the call must have
   // cleared them.
   EXPECT_FALSE(local);
   EXPECT_FALSE(peer);
}

TEST_F(FdStreamTest, ZeroLengthTransfersCompleteAtOnce) {
   // The trace lines counted below are written only with I/O tracing on.
   TraceIo();
   DescriptorPair pair = DescriptorPair::Pipe();
   Ref<Stream> input = new FdStreamAsio(pair.TakeSecond());
   Outcome written;
   input->AsyncWrite("", 0, written.WriteCallback());
   ASSERT_TRUE(written.Wait());
   EXPECT_TRUE(written.Succeeded());
   EXPECT_EQ(log->Count("writeReadyCb: false"), 1);

   // No readiness wait either: an empty read of a pipe without data is done at once.
   Ref<Stream> output = new FdStreamAsio(pair.TakeFirst());
   char buffer[4];
   Outcome read;
   output->AsyncRead(buffer, 0, read.ReadCallback());
   // The write end is still open and the pipe is empty, so a read that waited for data would not
   // finish.
   ASSERT_TRUE(read.Wait());
   EXPECT_TRUE(read.Succeeded()) << read.Message();
   EXPECT_EQ(read.Bytes(), 0);
   EXPECT_EQ(log->Count("readReadyCb: false"), 1);
}

} // namespace
