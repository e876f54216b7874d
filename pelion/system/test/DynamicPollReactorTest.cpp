// Tests of the reactor choice, and of sockets, pipes, signals and timers over either reactor.
#include <gtest/gtest.h>

#include "pelion/core/Ref.h"
#include "pelion/system/ReactorPlatform.h"
#include "pelion/system/ScheduledTimer.h"

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using Pelion::System::GetReactorPlatform;
using Pelion::System::ReactorPlatform;
using Pelion::System::ReactorProbeDescriptors;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Far beyond any wait these tests expect, far below the reactor's 5-minute wait.
constexpr std::chrono::seconds kDeadline(20);

// The number of calls made through the poll of the platform record, which is how tests tell the
// two reactors apart. It is atomic because a context may run on a second thread, as in the cancel
// test.
std::atomic<int> pollCalls{0};

// Forwards to the real poll, so a reactor using it works as usual while being counted.
int CountingPoll(pollfd* fds, nfds_t count, int timeoutMs) {
   ++pollCalls;
   return ::poll(fds, count, timeoutMs);
}

// Probe descriptors moved to fixed high numbers, which no reactor takes for itself, so that a
// test can see that the choice closed them; `refused` becomes -1.
constexpr int kProbeBase = 900;
// The index of the descriptor to spoil, or -1 for none. It is a variable of the file because
// OpenProbeRefusing takes no arguments.
int refusedProbe = -1;

ReactorProbeDescriptors OpenProbeRefusing() {
   ReactorProbeDescriptors probe = Pelion::System::OpenReactorProbeDescriptors();
   for (int i = 0; i < 6; ++i) {
      // The descriptor is copied to its fixed number and the original closed, leaving one copy.
      // For the refused index that copy is closed as well, so afterwards all six numbers should be
      // free in either case.
      int moved = dup2(probe.fd[i], kProbeBase + i);
      close(probe.fd[i]);
      probe.fd[i] = i == refusedProbe ? -1 : moved;
      if (i == refusedProbe) {
         close(moved);
      }
   }
   return probe;
}

ReactorProbeDescriptors OpenNoProbe() {
   // With no valid descriptor epoll has nothing it can accept, so the choice falls on poll.
   return ReactorProbeDescriptors{{-1, -1, -1, -1, -1, -1}};
}

bool IsOpen(int fd) {
   // Only EBADF says that the number is not open; another error would still count as open.
   return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

class ReactorPlatformGuard {
public:
   // Keeps a copy of the record, so a test may change it freely and the destructor puts it back
   // for the next one. The count starts from zero with each guard.
   ReactorPlatformGuard() : saved(GetReactorPlatform()) { pollCalls = 0; }
   ~ReactorPlatformGuard() { GetReactorPlatform() = saved; }

private:
   const ReactorPlatform saved;
};

// Makes the io_context's reactor now, while the platform record says how.
std::unique_ptr<asio::io_context> NewContextWithReactor() {
   auto io = std::make_unique<asio::io_context>();
   // Asio creates a service when it is first asked for. Asking here fixes the moment of choice;
   // otherwise it would come with the first timer or socket, when the record may have changed.
   asio::use_service<asio::detail::reactor>(*io);
   return io;
}

// Runs a 1 ms timer: only the poll reactor calls the poll of the platform record.
bool RunsOnPoll(asio::io_context& io) {
   int before = pollCalls;
   asio::steady_timer timer(io, milliseconds(1));
   timer.async_wait([](const error_code&) {});
   // A context that ran out of work stays stopped until restarted, and this function may be called
   // more than once on one context.
   io.restart();
   // Returns as soon as the timer's handler has run, so the long limit matters only on failure.
   io.run_for(kDeadline);
   return pollCalls > before;
}

TEST(ReactorChoice, EpollOnlyWhenItAcceptsEveryProbeDescriptorAndTheProbeIsClosed) {
   struct Case {
      int refused;
      bool poll;
   };
   // With -1 no descriptor is spoiled and epoll is kept; spoiling any one of the six must be
   // enough to turn to poll.
   const Case cases[] = {{-1, false}, {0, true}, {1, true}, {2, true},
                         {3, true},   {4, true}, {5, true}};
   for (const Case& c : cases) {
      SCOPED_TRACE(c.refused);
      ReactorPlatformGuard guard;
      GetReactorPlatform().openProbeDescriptors = &OpenProbeRefusing;
      GetReactorPlatform().poll = &CountingPoll;
      // Must be set before the context is made, since the probe is opened during that call.
      refusedProbe = c.refused;
      auto io = NewContextWithReactor();
      for (int i = 0; i < 6; ++i) {
         // Holds for both outcomes: the descriptors must be closed whether epoll accepted them or
         // not.
         EXPECT_FALSE(IsOpen(kProbeBase + i)) << i;
      }
      EXPECT_EQ(RunsOnPoll(*io), c.poll);
   }
}

TEST(ReactorChoice, OnlyASystemErrorTurnsToPoll) {
   ReactorPlatformGuard guard;
   // Running out of memory says nothing about epoll, so it must reach the caller instead of
   // selecting poll.
   GetReactorPlatform().openProbeDescriptors = []() -> ReactorProbeDescriptors {
      throw std::bad_alloc();
   };
   EXPECT_THROW(NewContextWithReactor(), std::bad_alloc);
}

TEST(ReactorChoice, IsMadeOncePerContext) {
   ReactorPlatformGuard guard;
   GetReactorPlatform().poll = &CountingPoll;
   GetReactorPlatform().openProbeDescriptors = &OpenNoProbe;
   auto onPoll = NewContextWithReactor();
   GetReactorPlatform().openProbeDescriptors = &Pelion::System::OpenReactorProbeDescriptors;
   // Both contexts now exist side by side with different reactors, so the choice belongs to the
   // context and not to the process.
   auto onEpoll = NewContextWithReactor();
   EXPECT_TRUE(RunsOnPoll(*onPoll));
   EXPECT_FALSE(RunsOnPoll(*onEpoll));
   // A later change of the platform record does not move a context that has its reactor.
   GetReactorPlatform().openProbeDescriptors = &OpenNoProbe;
   EXPECT_FALSE(RunsOnPoll(*onEpoll));
}

enum class Reactor { Epoll, Poll };

class ReactorTest : public testing::TestWithParam<Reactor> {
protected:
   void SetUp() override {
      GetReactorPlatform().poll = &CountingPoll;
      // Only the probe decides the reactor. The counting poll is installed for both parameters, so
      // that a context on epoll can be shown not to call it.
      if (GetParam() == Reactor::Poll) {
         GetReactorPlatform().openProbeDescriptors = &OpenNoProbe;
      }
      io = NewContextWithReactor();
   }
   // The context goes first, while the test's platform record is still in force; the guard member
   // restores the record afterwards.
   void TearDown() override { io.reset(); }

   // Runs the handlers until none is left.
   void Run() {
      io->restart();
      io->run_for(kDeadline);
   }
   // Runs handlers until `done` holds; false at the deadline.
   bool RunUntil(const std::function<bool()>& done) {
      io->restart();
      // One fixed end for the whole loop, so a stream of handlers cannot keep it running past the
      // limit.
      auto end = steady_clock::now() + kDeadline;
      while (!done() && steady_clock::now() < end) {
         io->run_one_for(kDeadline);
      }
      return done();
   }

   ReactorPlatformGuard guard;
   std::unique_ptr<asio::io_context> io;
};

INSTANTIATE_TEST_SUITE_P(BothReactors, ReactorTest, testing::Values(Reactor::Epoll, Reactor::Poll),
                         [](const testing::TestParamInfo<Reactor>& info) {
                            return info.param == Reactor::Epoll ? "Epoll" : "Poll";
                         });

TEST_P(ReactorTest, IsTheReactorChosen) {
   EXPECT_EQ(RunsOnPoll(*io), GetParam() == Reactor::Poll);
}

TEST_P(ReactorTest, SocketPairCarriesDataAndEndOfFile) {
   asio::local::stream_protocol::socket a(*io), b(*io);
   asio::local::connect_pair(a, b);
   char received[5] = {};
   error_code readError, writeError, eofError;
   // The read waits on the reactor: nothing has been written yet.
   asio::async_read(b, asio::buffer(received), [&](const error_code& e, size_t) {
      readError = e;
      // Closed only after all five bytes have arrived, so the next read on the other end meets the
      // end of the stream.
      a.close();
      char more[1];
      b.async_read_some(asio::buffer(more), [&](const error_code& e, size_t) { eofError = e; });
   });
   asio::async_write(a, asio::buffer("hello", 5),
                     [&](const error_code& e, size_t) { writeError = e; });
   Run();
   EXPECT_FALSE(writeError);
   EXPECT_FALSE(readError);
   EXPECT_EQ(std::string(received, 5), "hello");
   EXPECT_EQ(eofError, asio::error::eof);
}

TEST_P(ReactorTest, TcpLoopbackAcceptsConnectsAndReads) {
   // Port 0 lets the system pick a free port, which the client learns from local_endpoint below.
   asio::ip::tcp::acceptor acceptor(*io, {asio::ip::make_address("127.0.0.1"), 0});
   asio::ip::tcp::socket server(*io), client(*io);
   char received[4] = {};
   error_code acceptError, connectError, readError, eofError;
   acceptor.async_accept(server, [&](const error_code& e) {
      acceptError = e;
      asio::async_write(server, asio::buffer("ping", 4), [&](const error_code&, size_t) {
         // Ends the sending direction once the data is written, so the client reads end of file
         // although the server socket stays open.
         server.shutdown(asio::ip::tcp::socket::shutdown_send);
      });
   });
   client.async_connect(acceptor.local_endpoint(), [&](const error_code& e) {
      connectError = e;
      asio::async_read(client, asio::buffer(received), [&](const error_code& e, size_t) {
         readError = e;
         char more[1];
         client.async_read_some(asio::buffer(more),
                                [&](const error_code& e, size_t) { eofError = e; });
      });
   });
   Run();
   EXPECT_FALSE(acceptError);
   EXPECT_FALSE(connectError);
   EXPECT_FALSE(readError);
   EXPECT_EQ(std::string(received, 4), "ping");
   EXPECT_EQ(eofError, asio::error::eof);
}

TEST_P(ReactorTest, PipeCarriesMoreThanItsBufferAndEndOfFile) {
   int fds[2];
   ASSERT_EQ(pipe(fds), 0);
   asio::posix::stream_descriptor reader(*io, fds[0]), writer(*io, fds[1]);
   // Many times a pipe's 64 KiB, so that the writer has to wait for room.
   std::vector<char> sent(1 << 20);
   for (size_t i = 0; i < sent.size(); ++i) {
      // Since 7 is odd, the values repeat only every 256 bytes, so lost or shifted data shows up
      // in the comparison.
      sent[i] = static_cast<char>(i * 7);
   }
   std::vector<char> received(sent.size());
   error_code readError, writeError, eofError;
   // The write cannot finish before someone reads, so both operations are started before the
   // context runs.
   asio::async_write(writer, asio::buffer(sent), [&](const error_code& e, size_t) {
      writeError = e;
      // Closing the only write end is what gives the reader its end of file.
      writer.close();
   });
   asio::async_read(reader, asio::buffer(received), [&](const error_code& e, size_t) {
      readError = e;
      char more[1];
      reader.async_read_some(asio::buffer(more),
                             [&](const error_code& e, size_t) { eofError = e; });
   });
   Run();
   EXPECT_FALSE(writeError);
   EXPECT_FALSE(readError);
   EXPECT_TRUE(received == sent);
   EXPECT_EQ(eofError, asio::error::eof);
}

TEST_P(ReactorTest, ReadAndWriteWaitingOnOneSocketBothComplete) {
   asio::local::stream_protocol::socket a(*io), b(*io);
   asio::local::connect_pair(a, b);
   // Fill a's send buffer, so that a's next write has to wait as well as its read.
   a.non_blocking(true);
   std::vector<char> chunk(4096, 'x');
   size_t queued = 0;
   error_code full;
   while (!full) {
      // A write may take only part of the chunk, so the bytes accepted are summed rather than the
      // chunks.
      queued += a.write_some(asio::buffer(chunk), full);
   }
   ASSERT_EQ(full, asio::error::would_block);
   char reply[2] = {};
   error_code writeError, readError;
   // An error_code that was never assigned reads as success, so the completion of the write is
   // recorded separately.
   bool wrote = false;
   asio::async_write(a, asio::buffer(chunk), [&](const error_code& e, size_t) {
      writeError = e;
      wrote = true;
   });
   asio::async_read(a, asio::buffer(reply), [&](const error_code& e, size_t) { readError = e; });
   // The peer drains everything a sends, then replies.
   std::vector<char> drained(queued + chunk.size());
   asio::async_read(b, asio::buffer(drained), [&](const error_code& e, size_t) {
      ASSERT_FALSE(e);
      asio::async_write(b, asio::buffer("ok", 2), [](const error_code&, size_t) {});
   });
   Run();
   EXPECT_TRUE(wrote);
   EXPECT_FALSE(writeError);
   EXPECT_FALSE(readError);
   EXPECT_EQ(std::string(reply, 2), "ok");
}

TEST_P(ReactorTest, CancelCompletesWithAbortedAndWakesTheWaitingThread) {
   asio::local::stream_protocol::socket a(*io), b(*io);
   asio::local::connect_pair(a, b);
   std::promise<void> running;
   std::promise<error_code> result;
   char buffer[1];
   // Started before the thread, so that run has work and does not return at once.
   b.async_read_some(asio::buffer(buffer),
                     [&](const error_code& e, size_t) { result.set_value(e); });
   asio::post(*io, [&] { running.set_value(); });
   std::thread runner([&] { io->run(); });
   // After the posted handler the thread goes back to waiting on the read.
   ASSERT_EQ(running.get_future().wait_for(kDeadline), std::future_status::ready);
   b.cancel();
   auto completion = result.get_future();
   // The limit of 20 seconds is well below the reactor's own wait, so a cancel that failed to wake
   // the thread would show here.
   ASSERT_EQ(completion.wait_for(kDeadline), std::future_status::ready);
   EXPECT_EQ(completion.get(), asio::error::operation_aborted);
   // With the read aborted no work is left, so run returns and the thread can be joined.
   runner.join();
}

TEST_P(ReactorTest, DestroyingTheContextFreesWaitingHandlersWithoutCallingThem) {
   auto a = std::make_shared<asio::local::stream_protocol::socket>(*io);
   auto b = std::make_shared<asio::local::stream_protocol::socket>(*io);
   asio::local::connect_pair(*a, *b);
   auto buffer = std::make_shared<char>();
   // Observes the socket without keeping it alive.
   std::weak_ptr<asio::local::stream_protocol::socket> watch = b;
   bool called = false;
   // The handler owns the socket and the buffer it reads into, so both live as long as the
   // operation is pending.
   b->async_read_some(asio::buffer(buffer.get(), 1),
                      [&called, b, buffer](const error_code&, size_t) { called = true; });
   auto timer = std::make_shared<asio::steady_timer>(*io, std::chrono::hours(1));
   timer->async_wait([&called, a, timer](const error_code&) { called = true; });
   // Only the handlers keep the objects now, as they would a connection's.
   b.reset();
   a.reset();
   timer.reset();
   // Still alive although the test has let go of it, which shows that the pending handler holds
   // it.
   EXPECT_FALSE(watch.expired());
   // Destroying the context destroys the waiting handlers, and their captures with them, without
   // invoking them.
   io.reset();
   EXPECT_FALSE(called);
   EXPECT_TRUE(watch.expired());
}

TEST_P(ReactorTest, SignalSetReceivesTheSignal) {
   // Ignored by default, so that the process is safe once the set is gone.
   asio::signal_set signals(*io, SIGWINCH);
   int received = 0;
   signals.async_wait([&](const error_code& e, int number) {
      ASSERT_FALSE(e);
      received = number;
   });
   // Posted so that the signal is raised while the context runs, after the wait has been
   // registered.
   asio::post(*io, [] { raise(SIGWINCH); });
   Run();
   EXPECT_EQ(received, SIGWINCH);
}

// One timer of each traits kind asio instantiates in this system.
struct TimerKind {
   const char* name;
   // Starts a timer with the given delay and handler, and stores in the last argument a function
   // that cancels it.
   std::function<void(asio::io_context&, milliseconds, std::function<void(const error_code&)>,
                      std::function<void()>&)>
       arm;
};

const TimerKind kTimerKinds[] = {
    {"steady_timer",
     [](asio::io_context& io, milliseconds delay, std::function<void(const error_code&)> done,
        std::function<void()>& cancel) {
        auto timer = std::make_shared<asio::steady_timer>(io, delay);
        // The handler holds the timer, which keeps it alive until the wait completes; the cancel
        // function shares it.
        timer->async_wait([timer, done](const error_code& e) { done(e); });
        cancel = [timer] { timer->cancel(); };
     }},
    {"deadline_timer",
     [](asio::io_context& io, milliseconds delay, std::function<void(const error_code&)> done,
        std::function<void()>& cancel) {
        // This timer counts in Boost's date and time types, so the delay is converted first.
        auto timer = std::make_shared<asio::deadline_timer>(
            io, boost::posix_time::milliseconds(delay.count()));
        timer->async_wait([timer, done](const error_code& e) { done(e); });
        cancel = [timer] { timer->cancel(); };
     }},
    {"ScheduledTimer",
     [](asio::io_context& io, milliseconds delay, std::function<void(const error_code&)> done,
        std::function<void()>& cancel) {
        Pelion::Ref<Pelion::System::ScheduledTimer> timer(new Pelion::System::ScheduledTimer(io));
        // Start takes microseconds, so the 30 ms of the test become 30000.
        timer->Start(std::chrono::microseconds(delay).count(),
                     [timer, done](const error_code& e) { done(e); });
        cancel = [timer] { timer->Cancel(); };
     }},
};

TEST_P(ReactorTest, TimersOfEveryTraitsKindExpireOrAreCancelled) {
   for (const TimerKind& kind : kTimerKinds) {
      SCOPED_TRACE(kind.name);
      const milliseconds delay(30);
      auto start = steady_clock::now();
      // Each starts with a value that fails its check: would_block is an error where success is
      // expected, and the empty code is not operation_aborted. A handler that never ran is thereby
      // noticed.
      error_code expired = asio::error::would_block, cancelled;
      steady_clock::duration elapsed{};
      std::function<void()> cancelExpiring, cancelWaiting;
      kind.arm(
          *io, delay,
          [&](const error_code& e) {
             expired = e;
             elapsed = steady_clock::now() - start;
          },
          cancelExpiring);
      kind.arm(
          *io, std::chrono::hours(1), [&](const error_code& e) { cancelled = e; }, cancelWaiting);
      // Cancelling before Run also removes the hour-long wait, so that Run ends soon after the
      // short timer expires.
      cancelWaiting();
      Run();
      EXPECT_FALSE(expired);
      EXPECT_GE(elapsed, delay);
      EXPECT_EQ(cancelled, asio::error::operation_aborted);
   }
}

TEST_P(ReactorTest, MovedTimerKeepsItsWaitAndCancelOneCancelsOne) {
   asio::steady_timer first(*io, milliseconds(5));
   std::vector<error_code> results;
   first.async_wait([&](const error_code& e) { results.push_back(e); });
   asio::steady_timer moved(std::move(first));
   asio::steady_timer twice(*io, std::chrono::hours(1));
   int cancelledWaits = 0;
   twice.async_wait(
       [&](const error_code& e) { cancelledWaits += e == asio::error::operation_aborted; });
   twice.async_wait(
       [&](const error_code& e) { cancelledWaits += e == asio::error::operation_aborted; });
   // The result is the number of waits cancelled; the second wait on the same timer must remain.
   EXPECT_EQ(twice.cancel_one(), 1u);
   // Run would not do here, because the remaining wait of an hour would hold it until its limit.
   ASSERT_TRUE(RunUntil([&] { return results.size() == 1 && cancelledWaits == 1; }));
   EXPECT_FALSE(results[0]);
   // One wait was left, which Run then completes as aborted, bringing the count to two.
   EXPECT_EQ(twice.cancel(), 1u);
   Run();
   EXPECT_EQ(cancelledWaits, 2);
}

} // namespace
