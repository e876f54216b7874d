#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <net/if.h>
#include <netdb.h>
#include <signal.h>
#include <string>
#include <sys/time.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "lib/misc/hostinfo.h"
#include "lib/misc/hostinfoInt.h"
#include "lib/unicode/codeset.h"
#include "testsupport/BaseLogCapture.h"
#include "testsupport/ForkedChild.h"

namespace {

std::vector<std::string> askedNames;
unsigned long askedRequest;
const char* answeringInterface;
int failure;

int FakeIoctl(int, unsigned long request, void* arg) {
   struct ifreq* ifr = static_cast<struct ifreq*>(arg);
   askedNames.push_back(ifr->ifr_name);
   askedRequest = request;
   if (answeringInterface != nullptr && strcmp(ifr->ifr_name, answeringInterface) == 0) {
      memcpy(ifr->ifr_hwaddr.sa_data, "\x00\x11\x22\x33\x44\x55", 6);
      return 0;
   }
   errno = failure;
   return -1;
}

class HardwareIdTest : public testing::Test {
protected:
   void SetUp() override {
      askedNames.clear();
      hostinfoIoctl = FakeIoctl;
   }
   void TearDown() override { hostinfoIoctl = saved_; }

private:
   decltype(hostinfoIoctl) saved_ = hostinfoIoctl;
};

int failingClockErrno;

int FailingClock(clockid_t, struct timespec*) {
   errno = failingClockErrno;
   return -1;
}

} // namespace

TEST(HostinfoHostName, IsTheResolvedNodeName) {
   struct utsname u;
   ASSERT_EQ(uname(&u), 0);
   struct hostent* he = gethostbyname(u.nodename);
   std::string want = he != nullptr ? he->h_name : u.nodename;

   char* name = Hostinfo_HostName();
   ASSERT_NE(name, nullptr);
   EXPECT_EQ(std::string(name), want);
   EXPECT_TRUE(CodeSet_IsStringValidUTF8(name));
   free(name);
}

TEST(HostinfoMachineID, HashesTheHostNameAndKeepsTheMacFormat) {
   uint32_t hash;
   uint64_t hardware;
   Hostinfo_MachineID(&hash, &hardware);

   char* name = Hostinfo_HostName();
   ASSERT_NE(name, nullptr);
   uint32_t want = 5381;
   for (const char* p = name; *p; p++) {
      want = want * 33 + static_cast<unsigned char>(*p);
   }
   free(name);
   EXPECT_EQ(hash, want);
   EXPECT_EQ(hardware >> 48, 0u) << "six MAC bytes, then two zero bytes";

   uint32_t hash2;
   uint64_t hardware2;
   Hostinfo_MachineID(&hash2, &hardware2);
   EXPECT_EQ(hash2, hash);
   EXPECT_EQ(hardware2, hardware);
}

TEST(HostinfoMachineID, NameHashOfKnownText) {
   EXPECT_EQ(HostinfoHostNameHash(""), 5381u);
   EXPECT_EQ(HostinfoHostNameHash("a"), 5381u * 33 + 'a');
   EXPECT_EQ(HostinfoHostNameHash("\xFF"), 5381u * 33 + 255); // bytes taken unsigned
}

TEST_F(HardwareIdTest, TakesTheFirstInterfaceThatAnswers) {
   answeringInterface = "eth2";
   failure = ENODEV;
   uint64_t id = 1;
   EXPECT_EQ(ObtainHardwareID(&id), 0);
   EXPECT_EQ(id, 0x554433221100u);
   EXPECT_EQ(askedNames, (std::vector<std::string>{"eth0", "eth1", "eth2"}));
   EXPECT_EQ(askedRequest, 0x8927u);
}

TEST_F(HardwareIdTest, NoInterfaceGivesZero) {
   answeringInterface = nullptr;
   failure = ENODEV;
   uint64_t id = 1;
   EXPECT_EQ(ObtainHardwareID(&id), 0);
   EXPECT_EQ(id, 0u);
   EXPECT_EQ(askedNames.size(), 8u);
   EXPECT_EQ(askedNames.back(), "eth7");
}

TEST_F(HardwareIdTest, OtherErrorsStopTheSearch) {
   answeringInterface = "eth1";
   failure = EPERM;
   KelTest::BaseLogCapture log;
   uint64_t id = 1;
   EXPECT_EQ(ObtainHardwareID(&id), EPERM);
   EXPECT_EQ(id, 0u);
   EXPECT_EQ(askedNames.size(), 1u);
   EXPECT_TRUE(log.Contains("ObtainHardwareID unexpected failure: 1.\n"));
}

TEST(HostinfoGetTimeOfDay, IsWallClockMicroseconds) {
   struct timeval before, after;
   int64_t now;
   gettimeofday(&before, nullptr);
   Hostinfo_GetTimeOfDay(&now);
   gettimeofday(&after, nullptr);
   EXPECT_GE(now, before.tv_sec * 1000000LL + before.tv_usec);
   EXPECT_LE(now, after.tv_sec * 1000000LL + after.tv_usec);
}

TEST(HostinfoSystemTimer, ReadsTheMonotonicClockInNanoseconds) {
   struct timespec before, after;
   clock_gettime(CLOCK_MONOTONIC, &before);
   uint64_t now = HostinfoSystemTimerPosix();
   clock_gettime(CLOCK_MONOTONIC, &after);
   EXPECT_GE(now, before.tv_sec * 1000000000ULL + before.tv_nsec);
   EXPECT_LE(now, after.tv_sec * 1000000000ULL + after.tv_nsec);
}

TEST(HostinfoSystemTimer, FallsBackToTheWallClockWhenTheMonotonicClockFails) {
   struct Case {
      int error;
      bool logs;
   };
   for (Case c : {Case{EINVAL, false}, Case{ENOSYS, false}, Case{EIO, true}}) {
      SCOPED_TRACE(c.error);
      failingClockErrno = c.error;
      hostinfoClockGettime = FailingClock;
      HostinfoSystemTimerReset();
      KelTest::BaseLogCapture log;

      int64_t wall;
      Hostinfo_GetTimeOfDay(&wall);
      uint64_t first = HostinfoSystemTimerPosix();
      uint64_t second = HostinfoSystemTimerPosix();
      EXPECT_GE(first, static_cast<uint64_t>(wall) * 1000);
      EXPECT_GE(second, first);
      EXPECT_EQ(first % 1000, 0u);
      EXPECT_EQ(
          log.Contains("HostinfoSystemTimerPosix: failure, err " + std::to_string(c.error) + "!\n"),
          c.logs);
   }
   hostinfoClockGettime = clock_gettime;
   HostinfoSystemTimerReset();
}

TEST(HostinfoSystemTimer, FallbackNeverGoesBack) {
   const uint64_t kHour = 3600ULL * 1000000;
   HostinfoWallTimer timer = {};
   EXPECT_EQ(HostinfoWallTimerNext(&timer, kHour + 5000), kHour + 5000);
   EXPECT_EQ(HostinfoWallTimerNext(&timer, kHour + 6000), kHour + 6000);
   // The wall clock is set back by an hour.
   EXPECT_EQ(HostinfoWallTimerNext(&timer, 6500), kHour + 6001);
   EXPECT_EQ(HostinfoWallTimerNext(&timer, 6510), kHour + 6011);
   EXPECT_EQ(HostinfoWallTimerNext(&timer, 0), 0u);
   EXPECT_EQ(HostinfoWallTimerNext(&timer, 6520), kHour + 6021) << "a zero reading changed nothing";
}

TEST(HostinfoModulePath, ReadsTheExecutableLink) {
   char want[PATH_MAX];
   ssize_t length = readlink("/proc/self/exe", want, sizeof want - 1);
   ASSERT_GT(length, 0);
   want[length] = '\0';
   for (uint32_t privilege : {HGMP_PRIVILEGE, HGMP_NO_PRIVILEGE}) {
      SCOPED_TRACE(privilege);
      char* path = Hostinfo_GetModulePath(privilege);
      ASSERT_NE(path, nullptr);
      EXPECT_STREQ(path, want);
      free(path);
   }
   EXPECT_EQ(geteuid(), getuid()) << "the privileged read restored the effective id";

   KelTest::BaseLogCapture log;
   EXPECT_EQ(Hostinfo_GetModulePath(2), nullptr);
   EXPECT_TRUE(log.Contains("Hostinfo_GetModulePath: invalid privilege parameter\n"));
}

TEST(HostinfoLibraryPath, NamesTheObjectHoldingTheAddress) {
   void* strlenAddress = dlsym(RTLD_DEFAULT, "strlen");
   ASSERT_NE(strlenAddress, nullptr);
   Dl_info info;
   ASSERT_NE(dladdr(strlenAddress, &info), 0);
   char* path = Hostinfo_GetLibraryPath(strlenAddress);
   ASSERT_NE(path, nullptr);
   EXPECT_STREQ(path, info.dli_fname);
   EXPECT_EQ(path[0], '/');
   free(path);
   EXPECT_EQ(Hostinfo_GetLibraryPath(reinterpret_cast<void*>(16)), nullptr);
}

TEST(HostinfoProcessExists, TellsLiveDeadAndForeignProcesses) {
   EXPECT_EQ(Hostinfo_ProcessExists(getpid()), HOSTINFO_PROCESS_QUERY_ALIVE);

   pid_t child = fork();
   if (child == 0) {
      _exit(0);
   }
   waitpid(child, nullptr, 0);
   EXPECT_EQ(Hostinfo_ProcessExists(child), HOSTINFO_PROCESS_QUERY_DEAD);

   // A process of another user: as that other user, ask about this (root's) process.
   if (geteuid() == 0) {
      pid_t parent = getpid();
      EXPECT_EQ(KelTest::RunUnprivileged([&] {
                   return Hostinfo_ProcessExists(parent) == HOSTINFO_PROCESS_QUERY_ALIVE ? 0 : 1;
                }),
                0);
   } else {
      EXPECT_EQ(Hostinfo_ProcessExists(1), HOSTINFO_PROCESS_QUERY_ALIVE);
   }
}
