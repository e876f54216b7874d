// The generic stream over a descriptor transport on a socket pair: transfers, early
// failures, readiness waits, end of stream, close and time-outs.
#include <gtest/gtest.h>

#include "pelion/core/Exception.h"
#include "pelion/net/DescriptorStreamAsio.h"
#include "pelion/net/GenericStream.h"
#include "pelion/net/test/StreamTestSupport.h"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Pelion;
using namespace Pelion::System;
using namespace Pelion::System::Testing;
using namespace KelTest;

class GenericStreamTest : public StreamTest {
protected:
   // Callers pass a descriptor the pair has given up, through TakeFirst or TakeSecond, or a dup of
   // one, so that stream and pair do not both own the same number.
   Ref<DescriptorStream> Open(int fd) { return new DescriptorStreamAsio(fd); }
};

std::string Pattern(size_t size) {
   std::string text(size, '\0');
   for (size_t i = 0; i < size; ++i) {
      // 7 and 26 share no factor, so the text runs through all 26 letters before it repeats: a, h,
      // o, v, c and so on. Neighbours always differ, which makes lost or swapped pieces show up in
      // the comparison.
      text[i] = static_cast<char>('a' + (i * 7) % 26);
   }
   return text;
}

TEST_F(GenericStreamTest, LargeWriteCompletesOnceAndReadsArriveInPieces) {
   DescriptorPair pair = DescriptorPair::Sockets();
   Ref<DescriptorStream> writer = Open(pair.TakeFirst());
   Ref<DescriptorStream> reader = Open(pair.TakeSecond());
   // 4 << 20 is 4194304 bytes. With a read buffer of 100000 bytes the loop below needs at least 42
   // reads.
   const std::string sent = Pattern(4 << 20);

   Outcome written;
   // The write gets a bare pointer, so the text must stay alive and unchanged until the outcome
   // has arrived.
   writer->AsyncWrite(sent.data(), static_cast<int32_t>(sent.size()), written.WriteCallback());
   std::string received;
   std::vector<char> buffer(100000);
   while (received.size() < sent.size()) {
      Outcome read;
      reader->AsyncRead(buffer.data(), static_cast<int32_t>(buffer.size()), read.ReadCallback());
      ASSERT_TRUE(read.Wait());
      ASSERT_TRUE(read.Succeeded()) << read.Message();
      // A read that succeeds with 0 bytes would never advance the loop, so it has to end the test
      // here.
      ASSERT_GT(read.Bytes(), 0);
      received.append(buffer.data(), static_cast<size_t>(read.Bytes()));
      // Completions are delivered by a pool thread, not by the one that started the read.
      EXPECT_NE(read.Thread(), std::this_thread::get_id());
   }
   ASSERT_TRUE(written.Wait());
   EXPECT_TRUE(written.Succeeded());
   // However many pieces the transport needed, the caller hears about the write once.
   EXPECT_EQ(written.Calls(), 1);
   // Comparing inside EXPECT_TRUE keeps megabytes of text out of a failure message.
   EXPECT_TRUE(received == sent);

   // The blocking forms over the same streams.
   writer->Write("sync", 4);
   char small[16];
   // Read returns as soon as some data is there: 4 bytes, although the buffer has room for 16.
   EXPECT_EQ(reader->Read(small, sizeof small), 4);
   EXPECT_EQ(std::string(small, 4), "sync");
}

TEST_F(GenericStreamTest, EarlyFailuresReachTheCallbackFromThePool) {
   DescriptorPair pair = DescriptorPair::Sockets();
   Ref<DescriptorStream> stream = Open(pair.TakeFirst());
   // This stream gets its own duplicate, so closing it leaves pair.second open for the write at
   // the end of the test.
   Ref<DescriptorStream> closed = Open(dup(pair.second));
   closed->Close();
   char buffer[8];

   Outcome pending;
   // This read stays pending through all the cases and is what makes the "second read" fail.
   stream->AsyncRead(buffer, sizeof buffer, pending.ReadCallback());

   struct Case {
      const char* name;
      Stream* stream;
      bool read;
      int32_t length;
      const char* message;
   };
   // The negative read is refused for its length although another read is pending, so the length
   // is checked before the read in progress. A closed stream answers with the time-out message,
   // whatever the reason for closing was.
   const Case cases[] = {
       {"negative write", stream.Get(), false, -1,
        "Invalid argument : Write buffer length must be positive"},
       {"negative read", stream.Get(), true, -1,
        "Invalid argument : Read buffer size must be non-negative"},
       {"second read", stream.Get(), true, 8, "Operation is already in progress"},
       {"write after close", closed.Get(), false, 8, "Operation timed out"},
       {"read after close", closed.Get(), true, 8, "Operation timed out"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Outcome outcome;
      if (c.read) {
         c.stream->AsyncRead(buffer, c.length, outcome.ReadCallback());
      } else {
         c.stream->AsyncWrite(buffer, c.length, outcome.WriteCallback());
      }
      ASSERT_TRUE(outcome.Wait());
      EXPECT_EQ(outcome.Message(), c.message);
      EXPECT_EQ(outcome.Bytes(), 0);
      // Even an error known at once comes from another thread, so the callback cannot run inside
      // the call that started the operation.
      EXPECT_NE(outcome.Thread(), std::this_thread::get_id());
   }

   // The read that was pending is unaffected.
   EXPECT_EQ(pending.Calls(), 0);
   ASSERT_EQ(write(pair.second, "x", 1), 1);
   ASSERT_TRUE(pending.Wait());
   EXPECT_TRUE(pending.Succeeded());
   EXPECT_EQ(pending.Bytes(), 1);
}

TEST_F(GenericStreamTest, BlockingFormsThrowWhatTheCallbacksReport) {
   DescriptorPair pair = DescriptorPair::Sockets();
   Ref<DescriptorStream> stream = Open(pair.TakeFirst());
   char buffer[8];
   // The blocking Write refuses length 0, while AsyncWrite takes it as a wait for readiness.
   EXPECT_THROW(stream->Write(buffer, 0), InvalidArgumentException);
   EXPECT_THROW(stream->Write(buffer, -3), InvalidArgumentException);
   EXPECT_THROW(stream->Read(buffer, -1), InvalidArgumentException);
   // Nothing has been sent, yet this returns immediately: a blocking read of length 0 does not
   // wait for data, as AsyncRead with length 0 does.
   EXPECT_EQ(stream->Read(buffer, 0), 0);

   Outcome pending;
   stream->AsyncRead(buffer, sizeof buffer, pending.ReadCallback());
   // The blocking form counts against the same limit of one read at a time as the asynchronous
   // one.
   EXPECT_THROW(stream->Read(buffer, sizeof buffer), InProgressException);

   stream->Close();
   ASSERT_TRUE(pending.Wait());
   // The operation that Close interrupts is cancelled; those started afterwards time out.
   EXPECT_TRUE(pending.FailedWith<CanceledException>());
   EXPECT_EQ(pending.Message(), "Operation was canceled");
   EXPECT_THROW(stream->Write(buffer, 1), TimeoutException);
   EXPECT_THROW(stream->Read(buffer, 1), TimeoutException);
   // A second close does nothing.
   stream->Close();
}

TEST_F(GenericStreamTest, ZeroLengthOperationsWaitForReadiness) {
   TraceIo();
   DescriptorPair pair = DescriptorPair::Sockets();
   Ref<DescriptorStream> stream = Open(pair.TakeFirst());

   Outcome writable;
   // Nothing has been written to this socket yet, so it has room and the wait ends at once.
   stream->AsyncWrite("", 0, writable.WriteCallback());
   ASSERT_TRUE(writable.Wait());
   EXPECT_TRUE(writable.Succeeded());
   EXPECT_EQ(log->Count("writeReadyCb: true"), 1);

   char buffer[4];
   Outcome readable;
   stream->AsyncRead(buffer, 0, readable.ReadCallback());
   // The peer has sent nothing, so a completion within this time would be a false report of
   // readiness.
   EXPECT_FALSE(readable.Wait(kMustNotHappen));
   ASSERT_EQ(write(pair.second, "abc", 3), 3);
   ASSERT_TRUE(readable.Wait());
   EXPECT_TRUE(readable.Succeeded());
   EXPECT_EQ(readable.Bytes(), 0);
   EXPECT_EQ(log->Count("readReadyCb: true"), 1);
   // Nothing was consumed.
   EXPECT_EQ(stream->Read(buffer, sizeof buffer), 3);
}

TEST_F(GenericStreamTest, EndOfStreamFailsUnlessIgnored) {
   for (bool ignore : {false, true}) {
      SCOPED_TRACE(ignore);
      DescriptorPair pair = DescriptorPair::Sockets();
      Ref<DescriptorStreamAsio> stream = new DescriptorStreamAsio(pair.TakeFirst());
      if (ignore) {
         stream->IgnoreEndOfFile();
      }
      // The peer goes before the read starts, so the read meets the end of the stream and not
      // data.
      pair.CloseSecond();
      char buffer[4];
      Outcome read;
      stream->AsyncRead(buffer, sizeof buffer, read.ReadCallback());
      ASSERT_TRUE(read.Wait());
      // Both variants deliver 0 bytes; only the success flag tells them apart.
      EXPECT_EQ(read.Bytes(), 0);
      if (ignore) {
         EXPECT_TRUE(read.Succeeded());
         // The end of the stream is lasting: a further read gives 0 again.
         EXPECT_EQ(stream->Read(buffer, sizeof buffer), 0);
      } else {
         EXPECT_TRUE(read.FailedWith<Exception>());
         EXPECT_THROW(stream->Read(buffer, sizeof buffer), Exception);
      }
   }
}

TEST_F(GenericStreamTest, IgnoredReadErrorsAreCopied) {
   Ref<GenericStream> stream = new GenericStream();
   EXPECT_EQ(stream->ToString(), "(null)");
   const boost::system::error_code codes[] = {boost::asio::error::eof,
                                              boost::asio::error::connection_reset};
   stream->SetIgnoredReadErrors(codes, 2);
   std::vector<boost::system::error_code> out;
   stream->GetIgnoredReadErrors(out);
   EXPECT_EQ(out, std::vector<boost::system::error_code>(codes, codes + 2));
   // This replaces the list and does not add to it: {eof, connection_reset} becomes {eof}.
   stream->IgnoreEndOfFile();
   stream->GetIgnoredReadErrors(out);
   EXPECT_EQ(out, std::vector<boost::system::error_code>{boost::asio::error::eof});

   // A stream without transport refuses like a closed one.
   char buffer[1];
   EXPECT_THROW(stream->Read(buffer, 1), TimeoutException);
}

// The handler does nothing but has to exist. The default action of SIGUSR1 would end the process,
// and an ignored signal would not interrupt the wait.
void IgnoreSignal(int) {}

TEST_F(GenericStreamTest, BlockingReadContinuesAfterASignal) {
   // Zeroing also clears sa_flags, so SA_RESTART is not set.
   struct sigaction action = {};
   struct sigaction previous = {};
   action.sa_handler = IgnoreSignal;
   // No restart: the interrupted wait returns EINTR.
   ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

   DescriptorPair pair = DescriptorPair::Sockets();
   Ref<DescriptorStream> stream = Open(pair.TakeFirst());
   std::atomic<pthread_t> readerThread{};
   std::atomic<bool> started{false};
   int32_t count = -1;
   // The count and the error text are plain variables, written by the reader thread and read only
   // after the join.
   std::string error;
   char buffer[8];
   std::thread reader([&] {
      readerThread = pthread_self();
      // Set after the thread id, so whoever sees true can use the id for pthread_kill.
      started = true;
      try {
         count = stream->Read(buffer, sizeof buffer);
      } catch (const std::exception& e) {
         error = e.what();
      }
   });
   ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
   // Signals during the read, bounded in number and time.
   for (int i = 0; i < 20; ++i) {
      pthread_kill(readerThread.load(), SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
   }
   // The data is sent only after the last signal, so the read has to survive the interruptions in
   // order to return these 4 bytes.
   ASSERT_EQ(write(pair.second, "late", 4), 4);
   reader.join();
   // The handler belongs to the whole process, so the earlier one is put back for other tests,
   // once the reader is done.
   sigaction(SIGUSR1, &previous, nullptr);
   EXPECT_EQ(error, "");
   EXPECT_EQ(count, 4);
}

TEST_F(GenericStreamTest, TickerTimesOutStalledReadsPlainAndOverTls) {
   DescriptorPair pair = DescriptorPair::Sockets();
   Ref<DescriptorStream> plain = Open(pair.TakeFirst());
   TlsContexts contexts;
   TlsConnection tls(Io(), contexts);
   Ref<GenericStream> secure = EndTolerantStream(tls.client.Get());
   // Two different settings, 0 here and 4999999 for the secure stream, both end in the time-out of
   // approximately 5000ms that the log lines below report.
   plain->SetReadTimeout(0, Service::kLogWarning, "silent peer");
   secure->SetReadTimeout(4999999, Service::kLogWarning, "silent TLS peer");

   char plainBuffer[4];
   char secureBuffer[4];
   Outcome plainRead, secureRead;
   auto start = std::chrono::steady_clock::now();
   plain->AsyncRead(plainBuffer, sizeof plainBuffer, plainRead.ReadCallback());
   secure->AsyncRead(secureBuffer, sizeof secureBuffer, secureRead.ReadCallback());
   for (Outcome* read : {&plainRead, &secureRead}) {
      // The wait of 8 s is longer than the 6.5 s allowed by the next check, so a time-out that
      // comes somewhat late is reported as late and not as missing.
      ASSERT_TRUE(read->Wait(std::chrono::seconds(8)));
      EXPECT_LE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(6500));
      EXPECT_TRUE(read->FailedWith<TimeoutException>()) << read->Message();
      EXPECT_EQ(read->Bytes(), 0);
   }
   // The stream is closed by the time-out, so the warning must appear once and not with every
   // later tick.
   EXPECT_EQ(log->Count("silent peer : Read timeout after approximately 5000ms. Closing stream "),
             1);
   EXPECT_EQ(log->Count("silent TLS peer : Read timeout after approximately 5000ms. Closing "
                        "stream <SSL("),
             1);

   // Writes were never timed, yet the closed streams refuse them the same way.
   EXPECT_THROW(plain->Write("x", 1), TimeoutException);
   EXPECT_THROW(secure->Write("x", 1), TimeoutException);
}

} // namespace
