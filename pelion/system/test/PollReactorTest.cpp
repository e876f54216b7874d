// Tests of the poll reactor's wait: its poll list, its time-out and the order it performs in.
#include <gtest/gtest.h>

#include "pelion/system/PollReactor.h"
#include "pelion/system/ReactorPlatform.h"

#include <boost/asio/deadline_timer.hpp>
#include <boost/asio/io_context.hpp>

#include <list>
#include <map>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
using asio::detail::op_queue;
using asio::detail::operation;
using asio::detail::poll_reactor;
using asio::detail::reactor_op;
using asio::detail::wait_op;
using Pelion::System::GetReactorPlatform;
using Pelion::System::ReactorPlatform;

// Stands in for poll(2): records each call and answers with the revents set for a descriptor.
struct FakePoll {
   // The hook is a plain function pointer and carries no object, so Poll finds its instance here.
   // The fixture sets it before a test body runs.
   static FakePoll* active;
   std::vector<std::vector<pollfd>> lists;
   std::vector<int> timeouts;
   std::map<int, short> revents;
   int result = -2; // -2: count the entries given revents

   static int Poll(pollfd* fds, nfds_t count, int timeoutMs) {
      FakePoll& self = *active;
      // Copies the list, since the caller's array need not outlive the call.
      self.lists.emplace_back(fds, fds + count);
      self.timeouts.push_back(timeoutMs);
      int ready = 0;
      for (nfds_t i = 0; i < count; ++i) {
         auto it = self.revents.find(fds[i].fd);
         // A descriptor without an entry in the map reports nothing. The wake-up pipe is never
         // given one by these tests, so it stays quiet.
         fds[i].revents = it == self.revents.end() ? 0 : it->second;
         ready += fds[i].revents != 0;
      }
      // A result other than -2 replaces the count, but the revents above have been filled in by
      // then. A test can thus pair a failed call with descriptors that look ready.
      return self.result == -2 ? ready : self.result;
   }
};
FakePoll* FakePoll::active = nullptr;

// An operation that logs its name each time it is tried, and finishes when told to.
class LoggingOp : public reactor_op {
public:
   LoggingOp(std::vector<std::string>& log, std::string name, bool finishes = true)
       : reactor_op(boost::system::error_code(), &Perform, &Complete), log(log),
         name(std::move(name)), finishes(finishes) {}

private:
   static status Perform(reactor_op* base) {
      // The cast holds because Perform is handed to the base class by this class's constructor
      // alone.
      auto* op = static_cast<LoggingOp*>(base);
      op->log.push_back(op->name);
      return op->finishes ? done : not_done;
   }
   // The test owns the operations: completing or freeing one does nothing.
   static void Complete(void*, operation*, const boost::system::error_code&, std::size_t) {}

   std::vector<std::string>& log;
   const std::string name;
   const bool finishes;
};

// Plain numbers, not opened by the tests; the poll that receives them is the fake one.
constexpr int kSocket = 1000;
constexpr int kOther = 1001;

using PtimeTraits = asio::time_traits<boost::posix_time::ptime>;

// Drives a real reactor whose poll call is replaced by the fake. A test queues operations with
// Start, sets the fake's revents, and calls Run for one pass; the log then shows what was tried
// and the fake shows what was polled.
class PollReactorTest : public testing::Test {
protected:
   PollReactorTest() : saved(GetReactorPlatform()) {
      FakePoll::active = &fake;
      GetReactorPlatform().poll = &FakePoll::Poll;
      reactor.add_timer_queue(timers);
   }
   ~PollReactorTest() override {
      // Shut down while the timer queue is still registered and the operations are still alive;
      // the real platform hooks come back last.
      reactor.shutdown();
      reactor.remove_timer_queue(timers);
      GetReactorPlatform() = saved;
   }

   // Owned here, so that it outlives everything that may still point to it.
   LoggingOp& Start(int type, int fd, const std::string& name, bool finishes = true) {
      // A list keeps its elements in place as it grows. The reactor holds the address of each
      // operation, which a growing vector would invalidate.
      LoggingOp& op = ops.emplace_back(log, name, finishes);
      poll_reactor::per_descriptor_data data = nullptr;
      reactor.start_op(type, fd, data, &op, false, true);
      return op;
   }
   // The number of operations and timer waits that completed.
   size_t Run(long usec) {
      op_queue<operation> completed;
      reactor.run(usec, completed);
      size_t count = 0;
      while (completed.front()) {
         // Popped without being completed: the count is all that is needed, and an emptied queue
         // has nothing left to destroy when it goes out of scope.
         completed.pop();
         ++count;
      }
      return count;
   }
   void Forget(int fd) {
      poll_reactor::per_descriptor_data data = nullptr;
      reactor.deregister_internal_descriptor(fd, data);
   }

   // A timer wait that does nothing when it completes.
   class Wait : public wait_op {
   public:
      Wait() : wait_op(&Complete) {}

   private:
      static void Complete(void*, operation*, const boost::system::error_code&, std::size_t) {}
   };

   const ReactorPlatform saved;
   FakePoll fake;
   std::vector<std::string> log;
   std::list<LoggingOp> ops;
   asio::detail::timer_queue<PtimeTraits> timers;
   asio::detail::timer_queue<PtimeTraits>::per_timer_data timer;
   // Declared ahead of the io context and the reactor, and so destroyed after both, as they may
   // still point to it.
   Wait wait;
   asio::io_context io;
   // The last member, so it is destroyed first, while the io context, timers and operations it
   // refers to still exist.
   poll_reactor reactor{io};
};

TEST_F(PollReactorTest, OneEntryPerDescriptorWithTheUnionOfItsEvents) {
   Start(poll_reactor::read_op, kSocket, "read");
   Start(poll_reactor::except_op, kOther, "other");
   Start(poll_reactor::write_op, kSocket, "write");
   Start(poll_reactor::except_op, kSocket, "except");
   Run(-1);
   ASSERT_EQ(fake.lists.size(), 1u);
   const std::vector<pollfd>& list = fake.lists[0];
   // Four operations on two descriptors give two entries, plus the one for the wake-up pipe.
   ASSERT_EQ(list.size(), 3u);
   // The wake-up pipe comes first.
   EXPECT_EQ(list[0].events, POLLIN);
   EXPECT_EQ(list[1].fd, kSocket);
   EXPECT_EQ(list[1].events, POLLIN | POLLOUT | POLLPRI);
   EXPECT_EQ(list[2].fd, kOther);
   EXPECT_EQ(list[2].events, POLLPRI);
}

TEST_F(PollReactorTest, ReadyEventsPerformTheirQueuesExceptThenReadThenWrite) {
   struct Case {
      short revents;
      std::vector<std::string> performed;
   };
   const std::vector<std::string> all = {"except", "read", "write"};
   // An event bit wakes its own queue, while a hang-up, an error or an invalid descriptor wakes
   // all three, so that each operation can find out about the failure itself.
   const Case cases[] = {
       {POLLIN, {"read"}},    {POLLOUT, {"write"}},
       {POLLPRI, {"except"}}, {POLLIN | POLLOUT, {"read", "write"}},
       {POLLHUP, all},        {POLLERR, all},
       {POLLNVAL, all},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.revents);
      Start(poll_reactor::read_op, kSocket, "read");
      Start(poll_reactor::write_op, kSocket, "write");
      Start(poll_reactor::except_op, kSocket, "except");
      fake.revents = {{kSocket, c.revents}};
      log.clear();
      // For POLLIN | POLLOUT, read and write complete and the count is 2; except stays queued.
      EXPECT_EQ(Run(0), c.performed.size());
      EXPECT_EQ(log, c.performed);
      // Drops the operations this case left waiting, which would otherwise be tried in the next
      // case too.
      Forget(kSocket);
   }
}

TEST_F(PollReactorTest, AnOperationThatWouldBlockStaysAndHoldsBackTheOnesBehindIt) {
   Start(poll_reactor::read_op, kSocket, "first", false);
   Start(poll_reactor::read_op, kSocket, "second");
   fake.revents = {{kSocket, POLLIN}};
   EXPECT_EQ(Run(0), 0u);
   // The second operation could finish, but it is not tried while the first one has not.
   EXPECT_EQ(log, std::vector<std::string>({"first"}));
   // Still waiting: the next run polls for it again.
   Run(0);
   ASSERT_EQ(fake.lists.size(), 2u);
   // The wake-up pipe and one entry for the socket, though two operations wait on it.
   EXPECT_EQ(fake.lists[1].size(), 2u);
}

TEST_F(PollReactorTest, NonBlockingRunWithNothingToWaitForDoesNotPoll) {
   EXPECT_EQ(Run(0), 0u);
   EXPECT_TRUE(fake.lists.empty());
}

TEST_F(PollReactorTest, TimeOutIsTheNearestOfTimerCallerLimitAndFiveMinutes) {
   // The three runs have no limit, a limit of 1500 microseconds, and no limit but a timer 10
   // seconds away.
   Run(-1);
   Run(1500);
   reactor.schedule_timer(timers, PtimeTraits::now() + boost::posix_time::seconds(10), timer,
                          &wait);
   Run(-1);
   ASSERT_EQ(fake.timeouts.size(), 3u);
   EXPECT_EQ(fake.timeouts[0], 300000);
   // Rounded up, not down to a busy 1 ms.
   EXPECT_EQ(fake.timeouts[1], 2);
   // A range, because the timer runs on the real clock and some of its 10 seconds pass before the
   // reactor computes the time-out.
   EXPECT_GT(fake.timeouts[2], 9000);
   EXPECT_LE(fake.timeouts[2], 10000);
   // The wait is still queued, as the faked poll returned at once and the timer had not expired.
   EXPECT_EQ(reactor.cancel_timer(timers, timer), 1u);
}

TEST_F(PollReactorTest, FailedPollPerformsNoOperationButExpiredTimersComplete) {
   Start(poll_reactor::read_op, kSocket, "read");
   reactor.schedule_timer(timers, PtimeTraits::now(), timer, &wait);
   // The socket is marked readable although the call fails, so the reactor must go by the result
   // and ignore the revents.
   fake.revents = {{kSocket, POLLIN}};
   fake.result = -1;
   // The one completion is the timer wait; the empty log shows that the read was not tried.
   EXPECT_EQ(Run(0), 1u);
   EXPECT_TRUE(log.empty());
}

} // namespace
