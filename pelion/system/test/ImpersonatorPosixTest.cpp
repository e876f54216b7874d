// Tests of impersonation, each in a forked child so the test process keeps its identity.
#include "pelion/system/ImpersonatorPosix.h"

#include "pelion/core/Exception.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/system/AuthTokenHelperPosix.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace Pelion::System {
namespace {

constexpr uid_t kNobody = 65534;

// Collects failed checks in the child; the parent reports them.
struct Report {
   std::string failures;
   void Check(bool ok, const std::string& what) {
      if (!ok) failures += what + "\n";
   }
};

std::string RunInChild(const std::function<void(Report&)>& body) {
   int pipeEnds[2];
   if (pipe(pipeEnds) != 0) return "pipe failed";
   pid_t pid = fork();
   if (pid == 0) {
      close(pipeEnds[0]);
      Report report;
      try {
         body(report);
      } catch (const std::exception& e) {
         report.failures += std::string("exception: ") + e.what() + "\n";
      }
      ssize_t ignored = write(pipeEnds[1], report.failures.data(), report.failures.size());
      (void)ignored;
      _exit(0);
   }
   close(pipeEnds[1]);
   std::string failures;
   char buffer[512];
   ssize_t got;
   while ((got = read(pipeEnds[0], buffer, sizeof(buffer))) > 0)
      failures.append(buffer, got);
   close(pipeEnds[0]);
   int status = 0;
   if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
      failures += "the child did not finish";
   }
   return failures;
}

std::vector<gid_t> Groups() {
   std::vector<gid_t> groups(getgroups(0, nullptr));
   groups.resize(getgroups(static_cast<int>(groups.size()), groups.data()));
   std::sort(groups.begin(), groups.end());
   return groups;
}

// glibc's group database lookup is the oracle of what initgroups would set.
std::vector<gid_t> GroupsOf(const char* name, gid_t gid) {
   int count = 64;
   std::vector<gid_t> groups(count);
   if (getgrouplist(name, gid, groups.data(), &count) < 0) return {};
   groups.resize(count);
   std::sort(groups.begin(), groups.end());
   return groups;
}

bool CanCreate(const std::string& path) {
   int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
   if (fd < 0) return false;
   close(fd);
   unlink(path.c_str());
   return true;
}

Ref<Impersonator> NewImpersonator() {
   Ref<Impersonator> impersonator;
   GetSystemFactory()->CreateImpersonator(impersonator);
   return impersonator;
}

class ImpersonatorPosixTest : public ::testing::Test {
protected:
   void SetUp() override {
      if (geteuid() != 0) GTEST_SKIP() << "needs the superuser";
   }
   KelTest::ScratchDirectory scratch;
   const std::string privateDir = scratch.Path(); // mode 0700: only the superuser gets in
};

TEST_F(ImpersonatorPosixTest, SwitchesTheEffectiveUserAndTheGroupsAndRevertsToTheSuperuser) {
   std::string probe = privateDir + "/probe";
   EXPECT_EQ(RunInChild([&](Report& r) {
                Ref<Impersonator> impersonator = NewImpersonator();
                const char* user = getenv("USER");
                std::string userBefore = user != nullptr ? user : "(unset)";

                r.Check(impersonator->Impersonate("nobody", nullptr), "Impersonate answered false");
                r.Check(geteuid() == kNobody, "effective uid " + std::to_string(geteuid()));
                r.Check(getuid() == 0, "real uid " + std::to_string(getuid()));
                r.Check(getgid() == kNobody && getegid() == kNobody, "gid not nobody's");
                r.Check(Groups() == GroupsOf("nobody", kNobody), "groups not nobody's");
                r.Check(impersonator->GetCurrentUserName() == "nobody", "name while impersonating");
                r.Check(!CanCreate(probe), "the private directory let nobody in");
                user = getenv("USER");
                r.Check((user != nullptr ? user : "(unset)") == userBefore, "USER changed");

                impersonator->RevertToSelf();
                r.Check(geteuid() == 0 && getuid() == 0, "uid not back to 0");
                r.Check(getgid() == 0 && getegid() == 0, "gid not back to 0");
                r.Check(Groups() == GroupsOf("root", 0), "groups not root's");
                r.Check(impersonator->GetCurrentUserName() == "root", "name after reverting");
                r.Check(CanCreate(probe), "the superuser cannot create the file again");
             }),
             "");
}

TEST_F(ImpersonatorPosixTest, ChangesOnlyTheCallingThread) {
   EXPECT_EQ(RunInChild([](Report& r) {
                Ref<Impersonator> impersonator = NewImpersonator();
                Ref<AuthTokenHelperPosix> nobody = new AuthTokenHelperPosix(kNobody);
                std::vector<gid_t> groups = Groups();
                uid_t threadUid = 0;
                std::string threadName;
                // The given entry decides; the name is not looked up again.
                std::thread other([&] {
                   impersonator->Impersonate("not-looked-up", nobody.Get());
                   threadUid = geteuid();
                   threadName = impersonator->GetCurrentUserName();
                });
                other.join();
                r.Check(threadUid == kNobody, "the thread's uid " + std::to_string(threadUid));
                r.Check(threadName == "nobody", "the thread's name " + threadName);
                r.Check(geteuid() == 0 && getegid() == 0, "the main thread changed too");
                r.Check(Groups() == groups, "the main thread's groups changed");
                r.Check(impersonator->GetCurrentUserName() == "root", "the main thread's name");
             }),
             "");
}

TEST_F(ImpersonatorPosixTest, RefusesUnknownUsersAndUnprivilegedCallers) {
   EXPECT_EQ(RunInChild([](Report& r) {
                Ref<Impersonator> impersonator = NewImpersonator();
                std::vector<gid_t> groups = Groups();
                try {
                   impersonator->Impersonate("no-such-user-here", nullptr);
                   r.Check(false, "an unknown user was accepted");
                } catch (const SystemException& e) {
                   r.Check(e.GetErrorNumber() == ENOENT, "unknown user: " + std::string(e.what()));
                }
                r.Check(geteuid() == 0 && getegid() == 0 && Groups() == groups,
                        "an unknown user changed the identity");

                // For good, so the process has no way back.
                gid_t none[] = {kNobody};
                if (setgroups(1, none) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
                   r.Check(false, "could not drop to nobody");
                   return;
                }
                try {
                   impersonator->Impersonate("root", nullptr);
                   r.Check(false, "an unprivileged caller became root");
                } catch (const SystemException& e) {
                   r.Check(e.GetErrorNumber() == EPERM, "unprivileged: " + std::string(e.what()));
                }
                r.Check(geteuid() == kNobody && getegid() == kNobody, "identity changed");
             }),
             "");
}

} // namespace
} // namespace Pelion::System
