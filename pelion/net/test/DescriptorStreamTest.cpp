// Descriptor streams: description, cancel and release.
#include <gtest/gtest.h>

#include "pelion/core/Exception.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/net/DescriptorStreamAsio.h"
#include "pelion/net/test/StreamTestSupport.h"
#include "pelion/system/ThreadPoolFair.h"
#include "pelion/system/WorkQueueSpec.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/system/system_error.hpp>

#include <chrono>
#include <mutex>
#include <regex>
#include <string>

namespace {

using namespace Pelion;
using namespace Pelion::System;
using namespace Pelion::System::Testing;
using namespace KelTest;

using DescriptorStreamTest = StreamTest;

// Runs descriptor streams over socket pairs, with pair.second as the far end, and follows who owns
// the descriptor. The stream has it once construction succeeds, Release gives it back, and a
// failed construction leaves it with the caller. Outcome records a completion, so a test waits on
// it before it looks at the result. The last fixture moves from the shared test setup to a fair
// pool, to see where callbacks run and that time-outs work there.
TEST_F(DescriptorStreamTest, DescribesTheDescriptorOnlyAndHasNoBindings) {
   DescriptorPair pair = DescriptorPair::Sockets();
   int fd = pair.TakeFirst();
   Ref<DescriptorStream> stream = new DescriptorStreamAsio(fd);
   EXPECT_TRUE(std::regex_match(
       stream->ToString(), std::regex("<io_obj p:0x[0-9a-f]{8,}, h:" + std::to_string(fd) + ", >")))
       << stream->ToString();
   Ref<BindingInfo> local, peer;
   // Even the base type is refused, so there is no kind of binding a caller could ask for.
   EXPECT_THROW(stream->QueryBindingInfo(typeid(BindingInfo), local, peer), NotSupportedException);
   stream->Close();
   EXPECT_NE(stream->ToString().find("h:-1,"), std::string::npos);
}

TEST_F(DescriptorStreamTest, CancelAbortsPendingOperationsAndKeepsTheStream) {
   DescriptorPair pair = DescriptorPair::Sockets();
   Ref<DescriptorStream> stream = new DescriptorStreamAsio(pair.TakeFirst(), nullptr);
   char buffer[4];
   Outcome read;
   // Nothing has been written to the far end, so this read stays pending until Cancel ends it.
   stream->AsyncRead(buffer, sizeof buffer, read.ReadCallback());
   stream->Cancel();
   ASSERT_TRUE(read.Wait());
   EXPECT_TRUE(read.FailedWith<CanceledException>());

   Outcome again;
   // The first read has completed, so its buffer is free again. The 2 bytes that arrive now show
   // that Cancel ended only what was pending.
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

   // Release aborts the pending read as Cancel does. A second call has nothing left to hand back
   // and returns -1.
   EXPECT_EQ(stream->Release(), fd);
   ASSERT_TRUE(pending.Wait());
   EXPECT_TRUE(pending.FailedWith<CanceledException>());
   EXPECT_EQ(stream->Release(), -1);
   // From here the stream acts as a closed one. Cancel, Close and dropping the last reference must
   // leave fd alone, which the transfer below proves.
   EXPECT_THROW(stream->Write("x", 1), TimeoutException);
   stream->Cancel();
   stream->Close();
   stream = nullptr;

   // Still open and the caller's.
   ASSERT_EQ(write(fd, "mine", 4), 4);
   // This is the POSIX function; a local named read, as other tests here have, would hide it.
   EXPECT_EQ(read(pair.second, buffer, sizeof buffer), 4);
   // The stream gave up ownership, so closing falls to the test.
   close(fd);
}

TEST_F(DescriptorStreamTest, CancelAndReleaseOfAClosedStreamDoNothing) {
   DescriptorPair pair = DescriptorPair::Sockets();
   Ref<DescriptorStream> stream = new DescriptorStreamAsio(pair.TakeFirst());
   stream->Close();
   stream->Cancel();
   // The old number must not come back: after the close the system may have given it to another
   // file, which the caller would then take for its own.
   EXPECT_EQ(stream->Release(), -1);
}

TEST_F(DescriptorStreamTest, CreatedOnlyOnPoolThreads) {
   DescriptorPair pair = DescriptorPair::Sockets();
   std::string error;
   // A plain std::thread belongs to no pool. Its error text is read only after the join, so it
   // needs no lock.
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

TEST_F(DescriptorStreamTest, RefusedDescriptorStaysTheCallers) {
   DescriptorPair pair = DescriptorPair::Sockets();
   // Duplicating and closing gives a number that names no open file, while pair.first stays open.
   int closed = dup(pair.first);
   close(closed);
   Ref<DescriptorStream> stream;
   try {
      GetSystemFactory()->CreateDescriptorStream(closed, stream);
      ADD_FAILURE() << "a closed descriptor was taken";
   } catch (const boost::system::system_error& error) {
      // The failure arrives as boost's own exception, and its text names the step that refused the
      // descriptor.
      EXPECT_NE(std::string(error.what()).find("assign"), std::string::npos) << error.what();
   }
   EXPECT_FALSE(stream);
}

// The process pool is the fair pool: completions run on the completion queue of the stream's
// work queue, and the ticker ticks on it.
class FairPoolDescriptorStreamTest : public testing::Test {
protected:
   // The test thread joins the pool, because the streams are created on it and creation needs a
   // pool thread.
   FairPoolDescriptorStreamTest() {
      Service::CreateScratchConfig(config);
      config->GetView("pelion/threadPool", settings);
      ThreadPoolFair::Create(settings.Get(), control.Get(), pool);
      pool->EnlistThread();
   }
   // The pool shuts down while this thread is still enlisted; then the thread leaves, and the
   // control must see its threads end.
   ~FairPoolDescriptorStreamTest() override {
      pool->Shutdown();
      pool->DelistThread();
      EXPECT_TRUE(control->WaitUntilAllEnded());
   }

   KelTest::DefaultLogCapture log;
   Ref<Service::Config> config;
   Ref<Service::Config::View> settings;
   // Declared before pool, so this reference is released after the pool's.
   Ref<RecordingThreadControl> control{new RecordingThreadControl()};
   Ref<ThreadPoolFair> pool;
};

TEST_F(FairPoolDescriptorStreamTest, FactoryStreamsCompleteOnTheCompletionQueue) {
   Ref<WorkQueue> done, work;
   pool->CreateWorkQueue({.name = "streamDone", .priority = 5, .completionQueue = "streamDone"},
                         done);
   // The stream works on streamWork but completes on streamDone, so the name seen in the callback
   // tells the two queues apart.
   pool->CreateWorkQueue({.name = "streamWork", .priority = 5, .completionQueue = "streamDone"},
                         work);
   DescriptorPair pair = DescriptorPair::Sockets();
   DescriptorPair silent = DescriptorPair::Sockets();
   Ref<DescriptorStream> stream, timed;
   GetSystemFactory()->CreateDescriptorStream(pair.TakeFirst(), work.Get(), stream);
   GetSystemFactory()->CreateDescriptorStream(silent.TakeFirst(), timed);

   // A time-out of 0 still lasts one tick: 1 * 5000000 us / 1000 gives the 5000ms expected in the
   // log.
   timed->SetReadTimeout(0, Service::kLogWarning, "fair pool");
   char silentBuffer[4];
   Outcome timedOut;
   auto start = std::chrono::steady_clock::now();
   timed->AsyncRead(silentBuffer, sizeof silentBuffer, timedOut.ReadCallback());

   std::mutex mutex;
   std::string queueName;
   ThreadTestFlag read;
   char buffer[4];
   stream->AsyncRead(buffer, sizeof buffer, [&](Stream*, Exception* error, int bytes) {
      std::lock_guard<std::mutex> hold(mutex);
      // An empty name stands for an error or a wrong byte count, so the one comparison below
      // covers the result as well as the queue.
      queueName = error == nullptr && bytes == 2 ? pool->GetCurrentWorkQueue()->GetName() : "";
      read.Raise();
   });
   ASSERT_EQ(write(pair.second, "ok", 2), 2);
   ASSERT_TRUE(read.WaitFor(kMustHappen));
   {
      std::lock_guard<std::mutex> hold(mutex);
      EXPECT_EQ(queueName, "streamDone");
   }

   ASSERT_TRUE(timedOut.Wait(std::chrono::seconds(8)));
   // One tick of 5 s plus 1.5 s to spare; a stream closed only by a second tick, at about 10 s,
   // would fail.
   EXPECT_LE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(6500));
   EXPECT_TRUE(timedOut.FailedWith<TimeoutException>()) << timedOut.Message();
   EXPECT_EQ(log.Count("fair pool : Read timeout after approximately 5000ms."), 1);
}

} // namespace
