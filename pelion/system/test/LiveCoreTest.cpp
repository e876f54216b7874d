// Tests of the live core dump with a stand-in for the gcore tool, in forked children.
#include "pelion/system/LiveCore.h"

#include "lib/misc/hostTypeInt.h"
#include "pelion/system/PanicDumpLocation.h"
#include "pelion/system/PanicPlatform.h"
#include "testsupport/ForkedChild.h"
#include "testsupport/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <thread>

namespace {

using namespace Pelion::System;
using namespace KelTest;

// A gcore stand-in that appends its arguments to "args", then runs `then`.
std::string WriteTool(const ScratchDirectory& dir, const std::string& then = "") {
   std::string path =
       dir.Write("gcore", "#!/bin/sh\necho \"$@\" >> '" + (dir / "args") + "'\n" + then);
   chmod(path.c_str(), 0755);
   return path;
}

TEST(LiveCore, RunsTheToolOnTheProcessAndContinues) {
   ScratchDirectory dir;
   const std::string tool = WriteTool(dir);
   const std::string name40 = "kel-abcdefghijklmnopqrstuvwxyz-012345678";
   ASSERT_EQ(name40.size(), 40u);

   ChildResult result = RunInChild([&] {
      GetPanicPlatform().gcorePath = tool.c_str();
      SetPanicDumpLocation(name40.c_str(), dir.Path().c_str());
      WriteLiveCore();
      std::string pid = std::to_string(getpid());
      WriteToStderr(pid.data(), pid.size());
   });
   ASSERT_TRUE(result.ExitedWith(0)) << result.output;
   // The name keeps its first 31 bytes; the tool adds "." and the process id itself.
   EXPECT_EQ(ReadFile(dir / "args"),
             "-o " + dir.Path() + "/core." + name40.substr(0, 31) + " " + result.output + "\n");
}

TEST(LiveCore, MissingToolLeavesTheProcessRunningAndTheNextDumpFree) {
   ScratchDirectory dir;
   const std::string tool = WriteTool(dir);
   const std::string missing = dir / "no-gcore";
   ChildResult result = RunInChild([&] {
      SetPanicDumpLocation("kel", dir.Path().c_str());
      GetPanicPlatform().gcorePath = missing.c_str();
      WriteLiveCore();
      GetPanicPlatform().gcorePath = tool.c_str();
      WriteLiveCore();
   });
   EXPECT_TRUE(result.ExitedWith(0)) << result.output;
   EXPECT_TRUE(ReadFile(dir / "args").starts_with("-o " + dir.Path() + "/core.kel "));
}

TEST(LiveCore, ASecondRequestDuringADumpReturnsWithoutOne) {
   ScratchDirectory dir;
   const std::string started = dir / "started";
   const std::string go = dir / "go";
   ASSERT_EQ(mkfifo(started.c_str(), 0600), 0);
   ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
   // The first run reports that it has started, then holds the dump open until told.
   const std::string tool =
       WriteTool(dir, "echo started > '" + started + "'\nread line < '" + go + "'\n");

   ChildResult result = RunInChild([&] {
      SetPanicDumpLocation("kel", dir.Path().c_str());
      GetPanicPlatform().gcorePath = tool.c_str();
      std::thread first(WriteLiveCore);
      char line[16];
      int fd = open(started.c_str(), O_RDONLY);
      ssize_t ignored = read(fd, line, sizeof line);
      (void)ignored;
      close(fd);
      // A second tool run would block on "started", which nobody reads any more, so a
      // broken guard shows as a child killed at the deadline.
      WriteLiveCore();
      fd = open(go.c_str(), O_WRONLY);
      ignored = write(fd, "go\n", 3);
      close(fd);
      first.join();
   });
   EXPECT_TRUE(result.ExitedWith(0)) << result.output;
   const std::string args = ReadFile(dir / "args");
   EXPECT_TRUE(args.starts_with("-o " + dir.Path() + "/core.kel ")) << args;
   EXPECT_EQ(std::count(args.begin(), args.end(), '\n'), 1) << args;
}

TEST(LiveCore, OnTheHypervisorKernelAbortsInstead) {
   ScratchDirectory dir;
   const std::string tool = WriteTool(dir);
   ChildResult result = RunInChild([&] {
      hostTypeUname = [](struct utsname* name) {
         memset(name, 0, sizeof *name);
         strcpy(name->sysname, "Oblion");
         return 0;
      };
      HostTypeForgetAnswers();
      GetPanicPlatform().gcorePath = tool.c_str();
      SetPanicDumpLocation("kel", dir.Path().c_str());
      WriteLiveCore();
   });
   EXPECT_TRUE(result.AbortedBySignal(SIGABRT));
   EXPECT_EQ(ReadFile(dir / "args"), "");
}

} // namespace
