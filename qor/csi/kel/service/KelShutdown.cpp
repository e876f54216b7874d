// How the agent's run loop ends, and the stop that follows it.
#include "qor/csi/kel/service/KelShutdown.h"

#include "pelion/core/Log.h"
#include "pelion/core/ProcessExit.h"
#include "pelion/main/App.h"
#include "pelion/system/ThreadPool.h"
#include "qor/csi/kel/service/KelPidFile.h"

#include <atomic>

namespace {

std::atomic<bool> immediateShutdown{false};

} // namespace

void Kel_RequestShutdown(bool immediate) {
   if (immediate) {
      immediateShutdown = true;
   }
   if (Pelion::Service::App* app = Pelion::Service::GetApp()) {
      app->Stop();
   }
}

bool Kel_IsImmediateShutdownRequested() {
   return immediateShutdown;
}

void Kel_Shutdown(bool immediate) {
   Kel_RemovePidFile();
   Pelion::Service::Logger* logger = Pelion::Service::GetDefaultLogger();
   if (immediate) {
      if (logger->level >= Pelion::Service::kLogInfo) {
         Pelion::Service::Log(logger, Pelion::Service::kLogInfo, "Shutting down now");
      }
      Pelion::System::ExitImmediately(1);
   }
   if (logger->level >= Pelion::Service::kLogInfo) {
      Pelion::Service::Log(logger, Pelion::Service::kLogInfo, "Initiating shutting down");
   }
   Pelion::Service::GetWorkPool()->Shutdown();
}
