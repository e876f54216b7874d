// An application started from its configuration file: logging and rolling, work on the main
// thread, the start-up settings, the keys whose bad values stop the start, plug-ins, the end
// through Shutdown or exit, each in a forked child.
#include "pelion/main/App.h"

#include "lib/log/panic.h"
#include "pelion/core/Clock.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/core/MonotonicDeadline.h"
#include "pelion/core/TcpKeepAliveSettings.h"
#include "pelion/main/AppInfo.h"
#include "pelion/main/ImpersonateManagerImpl.h"
#include "pelion/main/StackTracer.h"
#include "pelion/main/test/AppTestSupport.h"
#include "pelion/system/PanicOutput.h"
#include "pelion/system/ReaperMgr.h"
#include "pelion/system/ThreadPool.h"
#include "pelion/system/ThreadPoolRecord.h"
#include "pelion/system/WorkQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using namespace AppTest;
using namespace Pelion::Service;
using Pelion::Ref;

std::string Contains(const std::string& text, const std::string& part) {
   return text.find(part) != std::string::npos ? "" : "missing \"" + part + "\" in:\n" + text;
}

// The main-thread queue exists once Run has started on the main thread.
Pelion::System::WorkQueue* WaitForMainThreadQueue(Pelion::System::ThreadPool* pool) {
   const uint64_t deadline =
       Pelion::System::DeadlineAfter(Pelion::System::GetMonotonicTime(), 20000000);
   while (Pelion::System::GetMonotonicTime() < deadline) {
      if (Pelion::System::WorkQueue* queue = pool->GetMainThreadQueue()) {
         return queue;
      }
      std::this_thread::yield();
   }
   return nullptr;
}

TEST(AppStart, LogsRollsRunsWorkOnTheMainThreadAndEndsWithItsExitCode) {
   AppFiles files;
   const std::string config = files.WriteConfig(
       "<log><directory>" + files.LogDirectory() +
       "</directory><name>app</name><outputToConsole>false</outputToConsole>"
       "<compressOnRoll>false</compressOnRoll><maxFileSize>4096</maxFileSize></log>");
   ChildResult child = StartInChild(config, [] {
      App* app = GetApp();
      const std::string filler(200, 'x');
      for (int i = 0; i < 60; ++i) {
         Log(app->GetLogger(), kLogInfo, "filler %1 %2", i, filler);
      }
      const pthread_t mainThread = pthread_self();
      Pelion::System::ThreadPool* pool = app->GetThreadPool();
      pool->QueueWork([pool, mainThread] {
         Pelion::System::WorkQueue* queue = WaitForMainThreadQueue(pool);
         if (queue == nullptr) {
            Report("mainThreadQueue", "missing");
            GetApp()->Stop();
            return;
         }
         queue->QueueWork([mainThread] {
            Report("onMainThread", pthread_equal(pthread_self(), mainThread) ? "yes" : "no");
            Log(GetApp()->GetLogger(), kLogInfo, "work on the main thread queue");
            GetApp()->Stop();
         });
      });
      app->Run();
      Report("run", "returned");
      app->SetExitCode(7);
      app->Shutdown();
      Report("shutdown", "returned");
   });
   ASSERT_TRUE(child.ExitedWith(7)) << child.status << "\n" << child.output;
   EXPECT_EQ(Reported(child, "onMainThread"), "yes") << child.output;
   EXPECT_EQ(Reported(child, "run"), "returned");
   EXPECT_EQ(Reported(child, "shutdown"), "(not reported)");

   const std::string log = files.LogText();
   for (const char* line :
        {"time the service was last started", "Initialized SystemFactory",
         "Initialized channel manager", "Syscommand enabled: true", "ReaperManager Initialized",
         "Main thread queue created.", "filler 59 x", "work on the main thread queue"}) {
      EXPECT_EQ(Contains(log, line), "");
   }
   // The oldest files are removed in the background, so only the roll itself is certain here.
   int logFiles = 0;
   for (const auto& entry : std::filesystem::directory_iterator(files.LogDirectory())) {
      logFiles += entry.is_regular_file() && !entry.is_symlink();
   }
   EXPECT_GE(logFiles, 2) << "the log rolled";
}

// A failed check in a running application lands in its log file, at panic level with the
// backtrace, where an operator reads it; the process then aborts.
TEST(AppStart, APanicIsLoggedInTheLogFile) {
   AppFiles files;
   const std::string config = files.WriteConfig(
       "<log><directory>" + files.LogDirectory() +
       "</directory><name>app</name><outputToConsole>false</outputToConsole></log>");
   ChildResult child = StartInChild(config, [] {
      // As the program's main does before the start.
      Pelion::System::InstallPanicOutput();
      Panic("VERIFY %s:%d\n", "unit.cpp", 12);
   });
   EXPECT_TRUE(child.AbortedBySignal(SIGABRT)) << child.status << "\n" << child.output;
   const std::string log = files.LogText();
   EXPECT_EQ(Contains(log, " panic app["), "");
   EXPECT_EQ(Contains(log, "--> Panic: VERIFY unit.cpp:12"), "");
   EXPECT_EQ(Contains(log, "--> [backtrace begin] "), "");
}

void ReportInitializedHook() {
   Report("hook", IsAppInitialized() ? "initialized" : "not initialized");
}

std::string KeepAliveText(const Pelion::System::TcpKeepAliveSettings& s) {
   return std::to_string(s.enabled) + "," + std::to_string(s.idleTimeUs) + "," +
          std::to_string(s.probeTimeUs) + "," + std::to_string(s.probeCount);
}

TEST(AppStart, StartUpSettingsTakeEffect) {
   AppFiles files;
   std::filesystem::create_directory(files.dir / "work");
   const std::string config = files.WriteConfig(
       "<log><directory>relativeLog</directory><name>app</name>"
       "<outputToConsole>false</outputToConsole></log>"
       "<pelion><impersonate>true</impersonate><useStackTracer>true</useStackTracer><tcpKeepAlive>"
       "<clientSocket><isEnabled>true</isEnabled></clientSocket>"
       "<serverSocket><isEnabled>true</isEnabled><idleTimeSec>30</idleTimeSec>"
       "<probeTimeSec>5</probeTimeSec><probeCount>4</probeCount></serverSocket>"
       "</tcpKeepAlive></pelion>");
   const std::string workDirectory = files.dir / "work";
   ChildResult child = RunInChild([&] {
      if (chdir(files.dir.Path().c_str()) != 0) {
         return;
      }
      SetProductStateFromAppInfo(AppInfo("kelTest", "9.8.7", 4321));
      SetAppInitializedHook(&ReportInitializedHook);
      Report("beforeCreate", GetApp() == nullptr ? "no app" : "app");
      // Keys the file lacks are read from the caller's configuration.
      Ref<Config> defaults;
      CreateScratchConfig(defaults);
      Ref<Config::View> defaultsRoot;
      defaults->GetRootView(defaultsRoot);
      defaultsRoot->SetString("workingDir", workDirectory);
      InitAppFromFile(defaults.Get(), config);

      App* app = GetApp();
      Report("initialized", IsAppInitialized() ? "yes" : "no");
      Report("cwd", std::filesystem::current_path().string());
      Report("client", KeepAliveText(Pelion::System::GetClientKeepAliveSettings()));
      Report("server", KeepAliveText(Pelion::System::GetServerKeepAliveSettings()));
      Report("mainThreadMark", std::to_string(Pelion::System::GetThreadPoolRecord().mainThread));
      Report("sessionPool", app->GetSessionPool() != nullptr ? "yes" : "no");
      Ref<Logger> stackTracer;
      GetStackTracer(stackTracer);
      Report("stackTracer", stackTracer ? stackTracer->GetName() : "none");
      AppInfo* info = app->GetAppInfo();
      Report("appInfo", info->GetName() + " " + info->GetVersion() + " " +
                            std::to_string(info->GetBuildNumber()));
      try {
         Pelion::Impersonate::ImpersonateManagerImpl::Create();
         Report("impersonateManager", "was missing");
      } catch (const Pelion::AlreadyInitializedException&) {
         Report("impersonateManager", "exists");
      }
      try {
         CreateApp();
      } catch (const Pelion::AlreadyInitializedException& e) {
         Report("secondApp", std::string(e.what()) + (GetApp() == app ? ", first kept" : ""));
      }
      Report("exitCode", std::to_string(app->GetExitCode()));
      app->Shutdown();
   });
   ASSERT_TRUE(child.ExitedWith(0)) << child.status << "\n" << child.output;
   EXPECT_EQ(Reported(child, "beforeCreate"), "no app");
   EXPECT_EQ(Reported(child, "hook"), "initialized");
   EXPECT_EQ(Reported(child, "initialized"), "yes");
   EXPECT_EQ(Reported(child, "cwd"), workDirectory);
   EXPECT_EQ(Reported(child, "client"), "1,0,0,0");
   EXPECT_EQ(Reported(child, "server"), "1,30000000,5000000,4");
   EXPECT_EQ(Reported(child, "mainThreadMark"), "1");
   EXPECT_EQ(Reported(child, "sessionPool"), "yes");
   EXPECT_EQ(Reported(child, "stackTracer"), "StackTracer");
   EXPECT_EQ(Reported(child, "appInfo"), "kelTest 9.8.7 4321");
   EXPECT_EQ(Reported(child, "impersonateManager"), "exists");
   EXPECT_EQ(Reported(child, "secondApp"), "Already initialized, first kept");
   EXPECT_EQ(Reported(child, "exitCode"), "0");
   // Logging starts before the working directory changes.
   const std::string log = files.LogText(files.dir / "relativeLog");
   EXPECT_EQ(Contains(log, "Current working directory: " + workDirectory + "\n"), "");
   EXPECT_FALSE(std::filesystem::exists(files.dir / "work/relativeLog"));
}

TEST(AppStart, OnlyTheLogPanicAndBridgeKeysTolerateBadValues) {
   struct Case {
      const char* xml;
      bool starts;
   };
   const Case cases[] = {
       {"<pelion><useMallocGuards>maybe</useMallocGuards></pelion>", false},
       {"<pelion><debug><resolveSymbols>maybe</resolveSymbols></debug></pelion>", false},
       {"<pelion><tcpKeepAlive><clientSocket><probeCount>many</probeCount></clientSocket>"
        "</tcpKeepAlive></pelion>",
        false},
       {"<pelion><crashhandling><enforceOwnPanic>maybe</enforceOwnPanic></crashhandling>"
        "</pelion>",
        false},
       {"<pelion><useStackTracer>maybe</useStackTracer></pelion>", false},
       {"<pelion><impersonate>maybe</impersonate></pelion>", false},
       {"<pelion><sysCommand><enable>maybe</enable></sysCommand></pelion>", false},
       {"<pelion><alertOnMissingQuickExit>maybe</alertOnMissingQuickExit></pelion>", false},
       {"<pelion><quickExitInAtExit>maybe</quickExitInAtExit></pelion>", false},
       {"<pelion><handleZindleLogging>maybe</handleZindleLogging></pelion>", true},
       {"<panicOnNewFailure>maybe</panicOnNewFailure>", true},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.xml);
      AppFiles files;
      const std::string config = files.WriteConfig(files.LogSettings() + c.xml);
      ChildResult child =
          StartInChild(config, [] { Report("initialized", IsAppInitialized() ? "yes" : "no"); });
      if (c.starts) {
         EXPECT_TRUE(child.ExitedWith(0)) << child.output;
         EXPECT_EQ(Reported(child, "initialized"), "yes");
      } else {
         EXPECT_TRUE(child.ExitedWith(98)) << child.output;
         EXPECT_EQ(Reported(child, "start").rfind("failed: Config Value not a", 0), 0u)
             << child.output;
      }
   }
}

TEST(AppStart, ChildReaperRunsOnlyWhenEnabled) {
   for (const bool enabled : {true, false}) {
      SCOPED_TRACE(enabled);
      AppFiles files;
      const std::string config =
          files.WriteConfig(files.LogSettings() + "<pelion><sysCommand><enable>" +
                            (enabled ? "true" : "false") + "</enable></sysCommand></pelion>");
      ChildResult child = StartInChild(config, [] {
         Report("reaper", Pelion::System::ReaperMgr::IsReaperStopped() ? "stopped" : "running");
      });
      EXPECT_TRUE(child.ExitedWith(0)) << child.output;
      EXPECT_EQ(Reported(child, "reaper"), enabled ? "running" : "stopped");
   }
}

TEST(AppStart, ABadPanicPathKeyIsReportedAndTheStartGoesOn) {
   AppFiles files;
   // The log set-up tolerates it too and then writes no file: the console, here standard
   // error, shows the warning.
   const std::string config = files.WriteConfig(
       "<log><outputToFiles>maybe</outputToFiles><outputToConsole>true</outputToConsole></log>");
   ChildResult child = RunInChild([&] {
      dup2(STDERR_FILENO, STDOUT_FILENO);
      Ref<Config> defaults;
      CreateScratchConfig(defaults);
      InitAppFromFile(defaults.Get(), config);
      Report("initialized", IsAppInitialized() ? "yes" : "no");
   });
   ASSERT_TRUE(child.ExitedWith(0)) << child.output;
   EXPECT_EQ(Reported(child, "initialized"), "yes");
   EXPECT_EQ(Contains(child.output, "Encountered errors while reading log/panic parameters:"), "");
}

} // namespace
