// The application's start-up sequence.
#include "pelion/main/AppImpl.h"

#include "lib/misc/atomic.h"
#include "lib/productState/productState.h"
#include "pelion/core/BaseLibraryLogBridge.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/core/ProcessUtil.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/core/TcpKeepAliveSettings.h"
#include "pelion/main/Alerts.h"
#include "pelion/main/CrashHandlingSettings.h"
#include "pelion/main/DebugOptions.h"
#include "pelion/main/ImpersonateManagerImpl.h"
#include "pelion/main/LogSetUp.h"
#include "pelion/main/LogSetUpSteps.h"
#include "pelion/main/QuickExit.h"
#include "pelion/main/SessionPoolImpl.h"
#include "pelion/main/StackTracer.h"
#include "pelion/system/LiveCore.h"
#include "pelion/system/ReaperMgr.h"
#include "pelion/system/ThreadPoolRecord.h"
#include "pelion/xml/XMLHandler.h"

#include <cstdint>
#include <limits>

namespace Pelion::Service {

namespace {

void LogInfo(const char* message) {
   Logger* logger = GetDefaultLogger();
   if (logger->level >= kLogInfo) {
      Log(logger, kLogInfo, message);
   }
}

// Seconds as microseconds; values too large for that saturate instead of overflowing.
int64_t SecondsToMicroseconds(int64_t seconds) {
   int64_t microseconds = 0;
   if (__builtin_mul_overflow(seconds, int64_t{1000000}, &microseconds)) {
      return seconds < 0 ? std::numeric_limits<int64_t>::min()
                         : std::numeric_limits<int64_t>::max();
   }
   return microseconds;
}

void ReadKeepAlive(const Config& config, const char* path,
                   void (*set)(const System::TcpKeepAliveSettings&)) {
   Ref<Config::View> view;
   if (!config.GetView(path, view)) {
      return;
   }
   System::TcpKeepAliveSettings settings;
   int64_t seconds = 0;
   view->GetBool("isEnabled", settings.enabled);
   if (view->GetInt64("idleTimeSec", seconds)) {
      settings.idleTimeUs = SecondsToMicroseconds(seconds);
   }
   if (view->GetInt64("probeTimeSec", seconds)) {
      settings.probeTimeUs = SecondsToMicroseconds(seconds);
   }
   view->GetInt("probeCount", settings.probeCount);
   set(settings);
}

} // namespace

void AppImpl::Init(Config* newConfig) {
   state = kInitializing;
   config = newConfig;
   config->GetRootView(rootView);
   appInfo = new AppInfo(ProductState_GetName(), ProductState_GetVersion(),
                         ProductState_GetBuildNumber());
   SetMallocGuards(*rootView);
   ReadDebugOptions(config.Get());
   System::GetSystemFactory();
   LogInfo("Initialized SystemFactory");
   InitTcpKeepAlive();
   CheckOwnPanic(*rootView);
   SetUpLogging(config.Get(), logManager, logger);
   SetUpBaseLibraryLogging(rootView.Get());
   SetPanicDumpLocationFromConfig(*rootView);
   channelManager = new ChannelManager();
   LogInfo("Initialized channel manager");
   InitializeAlerts(*rootView,
                    [root = rootView](const std::string& directory, const std::string& name,
                                      int32_t maxSize, int32_t maxFiles, const std::string& level,
                                      const std::string& mode, std::string& errors,
                                      Ref<LogWriter>& out) {
                       CreateRolloverFileLogWriter(*root, directory, name, maxSize, maxFiles, level,
                                                   mode, errors, out);
                    });
   InitWorkingDirectory();
   InstallOutOfMemoryHandler(*rootView);
   InitThreadPool();
   sessionPool = new SessionPoolImpl();
   bool useStackTracer = false;
   rootView->GetBool("pelion/useStackTracer", useStackTracer);
   if (useStackTracer) {
      InitStackTracer();
   }
   bool impersonate = false;
   rootView->GetBool("pelion/impersonate", impersonate);
   if (impersonate) {
      Impersonate::ImpersonateManagerImpl::Create();
      impersonateManagerCreated = true;
   }
   InitSysCommand();
   ReadQuickExitSettings(*rootView);
   RegisterQuickExitCheck();
   // The parsers of outside input read their limits from here on.
   Xml::SetAppConfigForLimits(config.Get());
   state = kInitialized;
   RunAppInitializedHook();
}

void AppImpl::InitTcpKeepAlive() {
   ReadKeepAlive(*config, "pelion/tcpKeepAlive/clientSocket", System::SetClientKeepAliveSettings);
   ReadKeepAlive(*config, "pelion/tcpKeepAlive/serverSocket", System::SetServerKeepAliveSettings);
}

void AppImpl::InitWorkingDirectory() {
   std::string directory;
   if (rootView->GetString("workingDir", directory)) {
      try {
         System::ChangeDirectory(directory);
      } catch (const Exception& e) {
         if (logger->level >= kLogError) {
            Log(logger.Get(), kLogError, "Failed to set the current working directory: %1, %2",
                directory, e);
         }
      }
   }
   if (logger->level >= kLogInfo) {
      try {
         const std::string current = System::GetCurrentDirectory();
         Log(logger.Get(), kLogInfo, "Current working directory: %1", current);
      } catch (const Exception&) {
      }
   }
   if (GetDebugOptions().prefetchCoreDumpLibs) {
      Logger* defaultLogger = GetDefaultLogger();
      if (defaultLogger->level >= kLogWarning) {
         Log(defaultLogger, kLogWarning,
             "Prefetching core dump libs. A core dump may be created in the process.");
      }
      System::WriteLiveCore();
   }
}

void AppImpl::InitThreadPool() {
   if (!Atomic_FenceInitialized()) {
      Atomic_InitFence();
   }
   Ref<Config::View> poolView;
   if (!config->GetView("pelion/threadPool", poolView)) {
      poolView = nullptr;
   }
   System::GetSystemFactory()->CreateThreadPool(poolView.Get(), threadPool);
   threadPool->EnlistThread();
   System::GetThreadPoolRecord().mainThread = 1;
   System::SetProcessThreadPool(threadPool.Get());
}

void AppImpl::InitSysCommand() {
   bool enabled = true;
   rootView->GetBool("pelion/sysCommand/enable", enabled);
   Logger* defaultLogger = GetDefaultLogger();
   if (defaultLogger->level >= kLogInfo) {
      Log(defaultLogger, kLogInfo, "Syscommand enabled: %1", enabled);
   }
   if (enabled) {
      System::ReaperMgr::Init();
   }
}

} // namespace Pelion::Service
