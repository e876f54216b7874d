#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>

#include "lib/misc/hostType.h"
#include "lib/misc/hostTypeInt.h"

namespace {

const char* fakeSysname;
std::string accessedPath;
int accessResult;

int FakeUname(struct utsname* u) {
   if (fakeSysname == nullptr) {
      errno = EFAULT;
      return -1;
   }
   memset(u, 0, sizeof *u);
   strcpy(u->sysname, fakeSysname);
   return 0;
}

int FakeAccess(const char* path, int) {
   accessedPath = path;
   return accessResult;
}

class HostTypeTest : public testing::Test {
protected:
   void SetUp() override {
      hostTypeUname = FakeUname;
      hostTypeAccess = FakeAccess;
      HostTypeForgetAnswers();
   }
   void TearDown() override {
      hostTypeUname = uname;
      hostTypeAccess = access;
      HostTypeForgetAnswers();
   }
};

} // namespace

TEST_F(HostTypeTest, KernelIsRecognisedByExactNameAndKept) {
   struct Case {
      const char* sysname;
      bool want;
   };
   const Case kCases[] = {
       {"Oblion", true}, {"Linux", false}, {"oblion", false}, {"Oblion2", false}, {nullptr, false}};
   for (const Case& c : kCases) {
      SCOPED_TRACE(c.sysname ? c.sysname : "(uname fails)");
      HostTypeForgetAnswers();
      fakeSysname = c.sysname;
      EXPECT_EQ(HostType_OSIsHostKernel(), c.want);
      fakeSysname = c.want ? "Linux" : "Oblion";
      EXPECT_EQ(HostType_OSIsHostKernel(), c.want) << "the first answer is kept";
   }
}

TEST_F(HostTypeTest, SimulatedHostIsTheMarkerFile) {
   for (int result : {0, -1}) {
      SCOPED_TRACE(result);
      HostTypeForgetAnswers();
      accessResult = result;
      EXPECT_EQ(HostType_OSIsSimulatedHost(), result == 0);
      EXPECT_EQ(accessedPath, "/etc/zembla/kovd/mockupQueltHost.txt");
      accessResult = result == 0 ? -1 : 0;
      EXPECT_EQ(HostType_OSIsSimulatedHost(), result == 0) << "the first answer is kept";
   }
}

TEST(HostType, ThisHostIsNeitherKernelNorSimulated) {
   EXPECT_FALSE(HostType_OSIsHostKernel());
   EXPECT_FALSE(HostType_OSIsSimulatedHost());
}
