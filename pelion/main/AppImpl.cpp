// The application object's registry, main loop and end.
#include "pelion/main/AppImpl.h"

#include "pelion/core/Clock.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/core/MonotonicDeadline.h"
#include "pelion/core/MutexLocker.h"
#include "pelion/core/ProcessExit.h"
#include "pelion/main/ImpersonateManagerImpl.h"
#include "pelion/system/ThreadPoolRecord.h"

namespace Pelion::Service {

namespace {

constexpr int64_t kPluginStopCallUs = 1000000;
constexpr int32_t kDefaultShutdownWaitSeconds = 15;

} // namespace

std::string AppImpl::ToString() const {
   return ObjectImpl::ToString() + "\nChannel Manager:\n" +
          (channelManager ? channelManager->ToString() : std::string());
}

void AppImpl::GetPlugins(PluginMap& out) {
   System::MutexLocker locker(this);
   out = plugins;
}

void AppImpl::RegisterObject(const std::string& name, Object* object) {
   System::MutexLocker locker(this);
   if (!objects.emplace(name, Ref<Object>(object)).second) {
      throw AlreadyExistsException();
   }
}

bool AppImpl::UnregisterObject(const std::string& name) {
   System::MutexLocker locker(this);
   return objects.erase(name) != 0;
}

bool AppImpl::LookupObject(const std::string& name, Ref<Object>& out) {
   System::MutexLocker locker(this);
   auto found = objects.find(name);
   if (found == objects.end()) {
      out = nullptr;
      return false;
   }
   out = found->second;
   return true;
}

void AppImpl::GetObjects(ObjectMap& out) {
   System::MutexLocker locker(this);
   out = objects;
}

void AppImpl::CreateChannelReader(const std::string& name, const ChannelCallback& callback,
                                  bool tree, Ref<ChannelReader>& out) {
   channelManager->CreateReader(name, callback, tree, out);
}

void AppImpl::CreateChannelWriter(const std::string& name, Ref<ChannelWriter>& out) {
   channelManager->CreateWriter(name, out);
}

void AppImpl::Run() {
   threadPool->RunMainThreadQueue();
}

void AppImpl::SetExitCode(int32_t code) {
   exitCode = code;
   exitCodeSet = true;
}

int32_t AppImpl::GetExitCode() {
   return exitCodeSet ? exitCode : 0;
}

void AppImpl::Stop() {
   if (threadPool) {
      threadPool->Stop();
   }
}

void AppImpl::Shutdown() {
   if (!threadPool) {
      return;
   }
   int32_t waitSeconds = kDefaultShutdownWaitSeconds;
   // A bad value must not keep the process from ending.
   try {
      rootView->GetInt("app/shutdownWaitTimeInSecs", waitSeconds);
   } catch (const Exception& e) {
      Logger* defaultLogger = GetDefaultLogger();
      if (defaultLogger->level >= kLogWarning) {
         Log(defaultLogger, kLogWarning,
             "[AppImpl::Shutdown] Bad app/shutdownWaitTimeInSecs, waiting %1 seconds: %2",
             waitSeconds, e);
      }
   }
   ShutdownPlugins(waitSeconds);
   threadPool->WaitForShutdown(static_cast<int64_t>(waitSeconds) * 1000000);
   plugins.clear();

   channelManager = nullptr;
   config = nullptr;
   logger = nullptr;
   logManager = nullptr;

   threadPool->DelistThread();
   System::SetProcessThreadPool(nullptr);
   threadPool = nullptr;
   if (impersonateManagerCreated) {
      Impersonate::ImpersonateManagerImpl::Release();
      impersonateManagerCreated = false;
   }
   // The status the program set: a failed run must not end as a success.
   System::ExitImmediately(GetExitCode());
}

void AppImpl::ShutdownPlugins(int32_t waitSeconds) {
   // Without a bound one plug-in that never agrees would keep the process alive for ever.
   const uint64_t deadline = System::DeadlineAfter(System::GetMonotonicTime(),
                                                   static_cast<int64_t>(waitSeconds) * 1000000);
   for (const auto& [name, entry] : plugins) {
      while (!entry.first->Shutdown(kPluginStopCallUs)) {
         if (System::GetMonotonicTime() >= deadline) {
            Logger* defaultLogger = GetDefaultLogger();
            if (defaultLogger->level >= kLogWarning) {
               Log(defaultLogger, kLogWarning,
                   "[AppImpl::Shutdown] Plugin %1 did not stop within %2 seconds", name,
                   waitSeconds);
            }
            break;
         }
      }
   }
}

} // namespace Pelion::Service
