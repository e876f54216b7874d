// The stream base and the time-out ticker, driven tick by tick over a stream whose transport
// is only a close counter.
#include <gtest/gtest.h>

#include "pelion/core/Exception.h"
#include "pelion/core/MutexLocker.h"
#include "pelion/net/StreamBase.h"
#include "pelion/net/TimeoutTicker.h"
#include "pelion/net/test/StreamTestSupport.h"

#include <atomic>
#include <cstdint>

namespace Pelion::Authd {
// The authentication daemon's record type, known to the stream base by name only.
class AuthdBindingInfo : public System::BindingInfo, public ObjectImpl {};
} // namespace Pelion::Authd

namespace {

using namespace Pelion;
using namespace Pelion::System;
using namespace Pelion::System::Testing;
using namespace KelTest;

// Exercises the stream base's time-out counting with no real I/O. TickedStream lets a test start
// and end operations by hand and counts closes, while the fixture runs ticker passes directly
// instead of waiting for time to go by. A typical test sets a time-out, begins an operation,
// ticks, then checks the close count, the ticks left and the captured log. Helpers that change
// operation state directly take the stream lock, apart from EndLocked, whose caller must hold it.
// The last test covers binding record queries instead.
class TickedStream : public StreamBase {
public:
   void Write(const char*, int32_t) override { throw NotSupportedException(); }
   void AsyncWrite(const char*, int32_t, const WriteCallback&) override {
      throw NotSupportedException();
   }
   int32_t Read(char*, int32_t) override { throw NotSupportedException(); }
   void AsyncRead(char*, int32_t, const ReadCallback&) override { throw NotSupportedException(); }
   void Close() override {
      MutexLocker hold(this);
      CloseLocked();
   }
   // Leaves the operation state alone, so an expired operation stays in progress until the test
   // completes it.
   void CloseLocked() override { ++closes; }

   // An operation of the direction starts, as a transport would start it.
   void Begin(bool isRead) {
      MutexLocker hold(this);
      MarkInProgress(isRead ? readOp : writeOp);
   }
   void BeginRead(const ReadCallback& callback) {
      MutexLocker hold(this);
      // Marking and storing share one lock hold, so another thread that takes the lock cannot find
      // the read in progress without its callback.
      MarkInProgress(readOp);
      readFun = callback;
   }
   // The null exception reports success from the transport, so a failure that reaches the callback
   // must come from the stream base.
   void Complete(bool isRead, int32_t bytes) { CompleteOperation(isRead, bytes, nullptr); }
   // The operation ends as a completion would end it; the caller holds the stream lock.
   void EndLocked(bool isRead) { (isRead ? readOp : writeOp).state = kCompleted; }
   // Reads an atomic without the stream lock, so a test can poll it while a tick on another thread
   // counts down.
   int32_t TicksLeft(bool isRead) { return (isRead ? readOp : writeOp).ticksLeft.load(); }
   int32_t TimeoutTicks(bool isRead) {
      MutexLocker hold(this);
      return (isRead ? readOp : writeOp).timeoutTicks;
   }

   // Atomic because a tick may run on a pool thread while the test thread reads the count.
   std::atomic<int> closes{0};
};

class TimeoutTickerTest : public StreamTest {
protected:
   static void Tick() { TimeoutTicker::Get()->Tick(); }
   // The ticks after which an operation that started now is closed (at most `limit`).
   static int TicksUntilClosed(TickedStream* stream, int limit) {
      for (int tick = 1; tick <= limit; ++tick) {
         Tick();
         // Needs a stream that has not been closed before; an earlier close would make the first
         // pass return 1.
         if (stream->closes > 0) {
            return tick;
         }
      }
      // Zero means still open after all passes; it cannot be mistaken for a tick because counting
      // starts at 1.
      return 0;
   }
};

TEST_F(TimeoutTickerTest, TimeOutExpiresOnItsTickAndIsLoggedInWholeTicks) {
   struct Case {
      int64_t timeoutUs;
      int ticks;
      const char* message;
   };
   // The budget is timeoutUs / 5000000 + 1 ticks. For 45000000 that is 9 + 1 = 10, logged as 10 *
   // 5000 = 50000ms. The extra tick covers an operation that starts just before a pass and would
   // otherwise expire early.
   const Case cases[] = {
       {0, 1, "Read timeout after approximately 5000ms. Closing stream ["},
       {4999999, 1, "Read timeout after approximately 5000ms. Closing stream ["},
       {5000000, 2, "Read timeout after approximately 10000ms. Closing stream ["},
       {45000000, 10, "Read timeout after approximately 50000ms. Closing stream ["},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.timeoutUs);
      Ref<TickedStream> stream = new TickedStream();
      stream->SetReadTimeout(c.timeoutUs, Service::kLogWarning, nullptr);
      stream->Begin(true);
      EXPECT_EQ(TicksUntilClosed(stream.Get(), 20), c.ticks);
      EXPECT_EQ(log->Count(c.message), 1);
      // The first two cases expect the same message, so without a fresh capture the second would
      // count 2.
      log = std::make_unique<KelTest::DefaultLogCapture>();
   }
}

TEST_F(TimeoutTickerTest, MessageCarriesTheCallersTextAndLevel) {
   Ref<TickedStream> stream = new TickedStream();
   // A time-out of zero still gets a budget of one tick, so the single pass below closes the
   // stream.
   stream->SetWriteTimeout(0, Service::kLogWarning, "Timed out sending HTTP response.");
   stream->Begin(false);
   Tick();
   EXPECT_EQ(log->Count("Timed out sending HTTP response. : Write timeout after approximately "
                        "5000ms. Closing stream " +
                        stream->ToString()),
             1);

   // A level above the default logger's is not written; the stream is closed all the same.
   Ref<TickedStream> quiet = new TickedStream();
   quiet->SetReadTimeout(0, Service::kLogTrivia, "silent");
   quiet->Begin(true);
   Tick();
   EXPECT_EQ(quiet->closes, 1);
   EXPECT_EQ(log->Count("silent"), 0);
}

TEST_F(TimeoutTickerTest, OnlyOperationsInProgressUseTheirBudget) {
   Ref<TickedStream> stream = new TickedStream();
   stream->SetReadTimeout(5000000, Service::kLogWarning, nullptr);
   stream->SetWriteTimeout(5000000, Service::kLogWarning, nullptr);
   // Five passes exceed the budget of two ticks, but nothing is in progress, so neither direction
   // is counted down.
   for (int tick = 0; tick < 5; ++tick) {
      Tick();
   }
   EXPECT_EQ(stream->closes, 0);
   EXPECT_EQ(stream->TicksLeft(true), 2);

   // A read that completes re-arms its direction.
   stream->Begin(true);
   // Takes the read from 2 to 1; without re-arming on completion the check below would find 1.
   Tick();
   stream->Complete(true, 3);
   EXPECT_EQ(stream->TicksLeft(true), 2);
   EXPECT_EQ(stream->closes, 0);

   stream->Begin(false);
   // The write still has both its ticks, although six passes ran before it began.
   EXPECT_EQ(TicksUntilClosed(stream.Get(), 5), 2);
   EXPECT_EQ(log->Count("Write timeout"), 1);
}

TEST_F(TimeoutTickerTest, NegativeTimeOutStopsTimingAtOnce) {
   Ref<TickedStream> stream = new TickedStream();
   stream->SetReadTimeout(5000000, Service::kLogWarning, nullptr);
   stream->Begin(true);
   Tick();
   // One of the two ticks is already used, so the next pass would close the stream if the read
   // were still timed.
   stream->SetReadTimeout(-1, Service::kLogWarning, nullptr);
   EXPECT_EQ(TicksUntilClosed(stream.Get(), 5), 0);
   EXPECT_EQ(stream->TimeoutTicks(true), 0);
}

TEST_F(TimeoutTickerTest, HugeTimeOutNeverWrapsToNoTimeOut) {
   Ref<TickedStream> stream = new TickedStream();
   // INT64_MAX / 5000000 is about 1.8 trillion, far above INT32_MAX, so the budget must saturate;
   // plain narrowing could give zero or less, which means no time-out.
   stream->SetReadTimeout(INT64_MAX, Service::kLogWarning, nullptr);
   EXPECT_EQ(stream->TimeoutTicks(true), INT32_MAX);
}

TEST_F(TimeoutTickerTest, CompletionAfterExpiryReportsTimeOut) {
   Ref<TickedStream> stream = new TickedStream();
   stream->SetReadTimeout(0, Service::kLogWarning, nullptr);
   Outcome read;
   stream->BeginRead(read.ReadCallback());
   Tick();
   ASSERT_EQ(stream->closes, 1);
   // The transport reports the read the close aborted, or data that was on its way.
   stream->Complete(true, 5);
   ASSERT_TRUE(read.Wait());
   EXPECT_TRUE(read.FailedWith<TimeoutException>());
   EXPECT_EQ(read.Message(), "Operation timed out");
   // The five bytes reported by the transport are withheld, since the time-out decides the result.
   EXPECT_EQ(read.Bytes(), 0);
   // Completion re-arms the direction even after expiry, from 0 back to 1.
   EXPECT_EQ(stream->TicksLeft(true), 1);
}

TEST_F(TimeoutTickerTest, OperationEndingWhileTheTickWaitsIsNotClosed) {
   Ref<TickedStream> stream = new TickedStream();
   stream->SetReadTimeout(0, Service::kLogWarning, nullptr);
   stream->Begin(true);
   ThreadTestFlag ticked;
   {
      // The tick counts the read down and then waits for the stream lock held here; the read
      // ends in that gap.
      MutexLocker hold(stream.Get());
      // Runs on a pool thread because the tick has to block on the lock that this thread holds.
      pool->QueueWork([&ticked] {
         Tick();
         ticked.Raise();
      });
      // Zero proves that the countdown has happened; as the lock is still held, ending the read
      // now falls before the tick can look at its state.
      ASSERT_TRUE(WaitUntil([&] { return stream->TicksLeft(true) == 0; }));
      stream->EndLocked(true);
   }
   // Waits outside the block, because the tick can finish only once the lock is released. After
   // that the close count is final.
   ASSERT_TRUE(ticked.WaitFor(kMustHappen));
   EXPECT_EQ(stream->closes, 0);
   // The tick found the read ended and restored its budget from 0 to 1.
   EXPECT_EQ(stream->TicksLeft(true), 1);
}

TEST_F(TimeoutTickerTest, ThrowingCallbackIsLoggedOnceAndTheStreamGoesOn) {
   Ref<TickedStream> stream = new TickedStream();
   stream->BeginRead([](Stream*, Exception*, int) { throw InvalidStateException("boom"); });
   // The exception must stay inside the stream base; if it escaped this call, the test would fail
   // here.
   stream->Complete(true, 1);
   std::vector<std::string> entries = log->Find("Unexpected exception in readFun.Invoke: ");
   ASSERT_EQ(entries.size(), 1u);
   EXPECT_NE(entries[0].find(" panic "), std::string::npos);
   EXPECT_NE(entries[0].find("boom"), std::string::npos);

   // A second read on the same stream shows that the throw left the direction usable.
   Outcome again;
   stream->BeginRead(again.ReadCallback());
   stream->Complete(true, 7);
   EXPECT_TRUE(again.Succeeded());
   EXPECT_EQ(again.Bytes(), 7);
}

TEST_F(TimeoutTickerTest, TicksRunOnlyWhileStreamsAreRegistered) {
   EXPECT_FALSE(TimeoutTicker::Get()->IsTicking());
   {
      Ref<TickedStream> stream = new TickedStream();
      stream->SetReadTimeout(-1, Service::kLogWarning, nullptr);
      EXPECT_FALSE(TimeoutTicker::Get()->IsTicking());
      // Setting a time-out that is not negative registers the stream, even before an operation
      // begins.
      stream->SetReadTimeout(0, Service::kLogWarning, nullptr);
      EXPECT_TRUE(TimeoutTicker::Get()->IsTicking());
      // Disabling the time-out leaves the stream registered.
      stream->SetReadTimeout(-1, Service::kLogWarning, nullptr);
      Tick();
      EXPECT_TRUE(TimeoutTicker::Get()->IsTicking());
   }
   // The block's end dropped the last reference, and destroying the stream unregistered it.
   EXPECT_FALSE(TimeoutTicker::Get()->IsTicking());

   // A stream that a tick closes leaves too.
   Ref<TickedStream> stream = new TickedStream();
   stream->SetWriteTimeout(0, Service::kLogWarning, nullptr);
   EXPECT_TRUE(TimeoutTicker::Get()->IsTicking());
   stream->Begin(false);
   Tick();
   EXPECT_EQ(stream->closes, 1);
   // The local reference still keeps the stream alive, so only the close can have removed it.
   EXPECT_FALSE(TimeoutTicker::Get()->IsTicking());
}

TEST_F(TimeoutTickerTest, BaseAnswersOnlyTheAuthenticationDaemonKind) {
   Ref<TickedStream> stream = new TickedStream();
   // Both references start out filled, so the checks below show that a query without a record
   // clears them rather than leaving them as they were.
   Ref<BindingInfo> local = new Authd::AuthdBindingInfo();
   Ref<BindingInfo> peer = local;
   stream->QueryBindingInfo(typeid(Authd::AuthdBindingInfo), local, peer);
   EXPECT_FALSE(local);
   EXPECT_FALSE(peer);

   Ref<BindingInfo> record = new Authd::AuthdBindingInfo();
   stream->SetAuthdBindingInfo(record.Get());
   stream->QueryBindingInfo(typeid(Authd::AuthdBindingInfo), local, peer);
   EXPECT_EQ(local, record);
   EXPECT_FALSE(peer);
   // Asking for another kind must also clear `local`, which still holds the record from the
   // previous query.
   stream->QueryBindingInfo(typeid(SSLBindingInfo), local, peer);
   EXPECT_FALSE(local);
}

} // namespace
