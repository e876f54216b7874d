// The agent's main routine: the start sequence, the run loop and the stop.
#include "qor/csi/kel/program/KelMainSequence.h"

#include "ostra/Registration.h"
#include "pelion/core/Log.h"
#include "pelion/core/Ref.h"
#include "pelion/core/ScopeExitGuard.h"
#include "pelion/main/App.h"
#include "pelion/system/HandleChecker.h"
#include "pelion/system/MemoryChecker.h"
#include "qor/common/QorConfig.h"
#include "qor/common/QorLro.h"
#include "qor/common/QorOstra.h"
#include "qor/csi/kel/program/KelMainSteps.h"
#include "qor/csi/kel/service/ClusterManager.h"
#include "qor/csi/kel/service/HostAgentConnect.h"
#include "qor/csi/kel/service/KelOstra.h"
#include "qor/csi/kel/service/KelPidFile.h"
#include "qor/csi/kel/service/KelService.h"
#include "qor/csi/kel/service/KelShutdown.h"
#include "qor/csi/kel/service/KelVersion.h"
#include "qor/csi/kel/service/LogsvcManager.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <exception>

namespace {

using Pelion::Service::kLogError;
using Pelion::Service::kLogInfo;
using Pelion::Service::Log;

void LogError(const char* message) {
   Pelion::Service::Logger* logger = Pelion::Service::GetDefaultLogger();
   if (logger->level >= kLogError) {
      Log(logger, kLogError, message);
   }
}

// Clamps in 64 bits before it multiplies, so the product always fits an int32_t. With scale 1024
// the bound is 2147483647 / 1024 = 2097151: a configured 3000000 becomes 2097151 and answers
// 2147482624, while 200 answers 204800. The scale must be positive.
int32_t ReadInt32(int64_t defaultValue, const char* key, int64_t scale = 1) {
   const int64_t value = QorConfig::GetLong(defaultValue, key);
   const int64_t bound = INT32_MAX / scale;
   return static_cast<int32_t>(std::clamp<int64_t>(value, -bound, bound) * scale);
}

// Runs between the connection to the host agent and the start of the SOAP service, so the modules
// are started before requests can come in for them.
void StartModules() {
   Csi::Cluster::GetClusterManager()->Start();
   Csi::StartKelService();
   Csi::StartLogsvcManager();
}

int RunAgent() {
   Pelion::Service::Logger* logger = Pelion::Service::GetDefaultLogger();
   if (logger->level >= kLogInfo) {
      Log(logger, kLogInfo, "[Kel_Main] Starting %1 %2", kKelProductName, Kel_VersionText());
   }
   // Its defaults are the agent's record.
   LroThreadBudget budget;
   // The steps hold a reference to the budget. The list is a temporary that is gone after this
   // condition, well before the budget.
   if (!Kel_RunStartSteps(Kel_StartSteps(budget))) {
      return -1;
   }
   if (!Csi::ConnectToHostAgent()) {
      LogError("[KelModulesStart] Failed to connect to host");
      LogError("Failed to start modules");
      return -1;
   }
   StartModules();
   if (!KelOstra_Start()) {
      LogError("Failed to start modules");
      return -1;
   }

   Pelion::Ref<Pelion::System::MemoryChecker> memoryChecker(new Pelion::System::MemoryChecker());
   // The two memory limits are configured in MB and passed in KB: the defaults of 200 and 250
   // become 204800 and 256000.
   memoryChecker->Configure(ReadInt32(60, "kel.memoryCheckerTimeInSecs"),
                            ReadInt32(200, "kel.WarnMemInMB", 1024),
                            ReadInt32(250, "kel.StopMemInMB", 1024), 0);
   memoryChecker->Start();
   Pelion::Ref<Pelion::System::HandleChecker> handleChecker(new Pelion::System::HandleChecker());
   // Configure alone sets the descriptor limit, 1024 by default, so this checker is not started as
   // the memory checker is.
   handleChecker->Configure(0, 0, 0, ReadInt32(1024, "kel.maxFds"));

   Pelion::Service::App* app = Pelion::Service::GetApp();
   // Blocks the main thread for the agent's whole working life; what follows is the stop sequence.
   app->Run();
   memoryChecker->Stop();
   Kel_Shutdown(Kel_IsImmediateShutdownRequested());
   QorOstra::StopSoapAdapters();
   app->Shutdown();
   return 0;
}

} // namespace

int Kel_Main() {
   Ostra::InitTypes();
   Kel_WritePidFile();
   // Stands outside the try block, so the file is removed after a caught exception as well as on a
   // plain return. A process that ends without returning from here, as on SIGTERM, leaves the
   // file.
   Pelion::ScopeExitGuard removePidFile(Kel_RemovePidFile);
   try {
      return RunAgent();
   } catch (const std::exception& e) {
      Pelion::Service::Logger* logger = Pelion::Service::GetDefaultLogger();
      if (logger->level >= kLogError) {
         Log(logger, kLogError, "[Kel_main] Unhandled exception: %1", e.what());
      }
   } catch (...) {
      // Without this handler an exception not derived from std::exception would leave main and end
      // in std::terminate instead of the -1 answered below.
      Pelion::Service::Logger* logger = Pelion::Service::GetDefaultLogger();
      if (logger->level >= kLogError) {
         Log(logger, kLogError, "[Kel_main] Unhandled exception: %1", "of unknown type");
      }
   }
   return -1;
}
