// The non-blocking switch through fcntl when a driver refuses FIONBIO, and the program's
// ioctl entry point that applies it.
#include <gtest/gtest.h>

#include "pelion/net/IoctlFallback.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

using Pelion::System::IoctlWithFallback;

// Counts the calls of RefusingIoctl. It is shared by the whole program, so the fixture sets it
// back to 0 for each test.
int calls = 0;

// A driver that knows no request at all.
int RefusingIoctl(int, unsigned long, void*) {
   ++calls;
   // ENOTTY is the refusal that leads to the fallback; the EBADF of FailingIoctl does not.
   errno = ENOTTY;
   return -1;
}

int FailingIoctl(int, unsigned long, void*) {
   errno = EBADF;
   return -1;
}

int AnsweringIoctl(int, unsigned long, void*) {
   // Neither 0 nor -1, so a result made up by the fallback could not be mistaken for it.
   return 7;
}

class IoctlFallbackTest : public testing::Test {
protected:
   IoctlFallbackTest() {
      // Each test gets a fresh pipe, so status flags set by one do not reach the next.
      EXPECT_EQ(pipe(fds), 0);
      calls = 0;
   }
   ~IoctlFallbackTest() override {
      close(fds[0]);
      close(fds[1]);
   }
   int Flags() { return fcntl(fds[0], F_GETFL); }

   int fds[2] = {-1, -1};
};

TEST_F(IoctlFallbackTest, RefusedNonBlockingSwitchGoesThroughTheStatusFlags) {
   // O_APPEND is a marker: setting O_NONBLOCK alone through F_SETFL would wipe it, so the fallback
   // must read the flags first and change one bit.
   ASSERT_EQ(fcntl(fds[0], F_SETFL, O_APPEND), 0);
   int on = 1;
   EXPECT_EQ(IoctlWithFallback(RefusingIoctl, fds[0], FIONBIO, &on), 0);
   EXPECT_EQ(Flags() & (O_NONBLOCK | O_APPEND), O_NONBLOCK | O_APPEND);

   int off = 0;
   EXPECT_EQ(IoctlWithFallback(RefusingIoctl, fds[0], FIONBIO, &off), 0);
   EXPECT_EQ(Flags() & (O_NONBLOCK | O_APPEND), O_APPEND);
   // The driver is asked first each time, also when switching off.
   EXPECT_EQ(calls, 2);
}

TEST_F(IoctlFallbackTest, EverythingElseIsReturnedUnchanged) {
   int on = 1;
   struct Case {
      const char* name;
      Pelion::System::IoctlFunction next;
      unsigned long request;
      int result;
      int error;
   };
   const Case cases[] = {
       {"other request refused", RefusingIoctl, TIOCEXCL, -1, ENOTTY},
       {"switch failing otherwise", FailingIoctl, FIONBIO, -1, EBADF},
       {"answered", AnsweringIoctl, FIONBIO, 7, 0},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      int before = Flags();
      // The answered case expects errno to be still 0 afterwards, so it has to start from 0.
      errno = 0;
      EXPECT_EQ(IoctlWithFallback(c.next, fds[0], c.request, &on), c.result);
      EXPECT_EQ(errno, c.error);
      EXPECT_EQ(Flags(), before);
   }
}

TEST_F(IoctlFallbackTest, FailedFallbackReportsTheRefusal) {
   int on = 1;
   // The number is no longer open, so fcntl fails too, with EBADF. The caller must still see the
   // driver's ENOTTY.
   int closed = dup(fds[0]);
   close(closed);
   errno = 0;
   EXPECT_EQ(IoctlWithFallback(RefusingIoctl, closed, FIONBIO, &on), -1);
   EXPECT_EQ(errno, ENOTTY);
}

TEST_F(IoctlFallbackTest, ProgramCallsReachTheEntryPoint) {
   Dl_info info;
   // dladdr names the object that holds the address; libc here would mean that the program's own
   // ioctl is not the one being called.
   ASSERT_NE(dladdr(reinterpret_cast<void*>(&ioctl), &info), 0);
   ASSERT_NE(info.dli_fname, nullptr);
   std::string object = info.dli_fname;
   EXPECT_EQ(object.find("libc"), std::string::npos) << object;

   int on = 1;
   EXPECT_EQ(ioctl(fds[0], FIONBIO, &on), 0);
   EXPECT_NE(Flags() & O_NONBLOCK, 0);
}

} // namespace
