// The steps that create the agent's modules and wire them together.
#include "qor/csi/kel/program/KelMainSteps.h"

#include "pelion/core/Log.h"
#include "qor/common/QorCommon.h"
#include "qor/common/QorLroList.h"
#include "qor/common/QorResultFilter.h"
#include "qor/common/QorTask.h"
#include "qor/csi/kel/cluster/ClusterElectionBinding.h"
#include "qor/csi/kel/cluster/ClusterManagerImpl.h"
#include "qor/csi/kel/execution/HostExecutionManager.h"
#include "qor/csi/kel/hal/HostHealthMonitor.h"
#include "qor/csi/kel/inventory/InventoryManager.h"
#include "qor/csi/kel/inventory/InventoryManagerImpl.h"
#include "qor/csi/kel/inventory/InventoryOrfsAgentInfo.h"
#include "qor/csi/kel/placement/PlacementManagerStart.h"
#include "qor/csi/kel/policies/PolicyManager.h"
#include "qor/csi/kel/policies/PolicyUtilities.h"
#include "qor/csi/kel/program/KelMainObjectBrowser.h"
#include "qor/csi/kel/service/EventManager.h"
#include "qor/csi/kel/service/KelAccessChecker.h"
#include "qor/csi/kel/service/KelDebugManager.h"
#include "qor/csi/kel/service/KelMoProfiler.h"
#include "qor/csi/kel/service/KelOstra.h"
#include "qor/csi/kel/service/KelPorts.h"
#include "qor/csi/kel/service/KelProfileManager.h"
#include "qor/csi/kel/service/KelProfiler.h"
#include "qor/csi/kel/service/KelService.h"
#include "qor/csi/kel/service/KelThreadBudget.h"
#include "qor/csi/kel/service/LogsvcManager.h"
#include "qor/csi/notifications/kelNotification/Notifications.h"

namespace {

// The cluster manager with the real election and the process's ORFS utilities.
bool CreateClusterManagerWithElection() {
   Csi::Cluster::ClusterManagerParts parts;
   parts.makeElection = Csi::Cluster::MakeClusterElection;
   // Loaded at the first connection to the host agent; the datastore locks are verified with it.
   parts.orfs = Csi::Inventory::CreateOrfsUtils();
   return Csi::Cluster::CreateClusterManager(parts);
}

// The policies count a VM as recovered from a storage failure only when the inventory says the
// host reaches all of its storage.
bool InstallStorageHealthCheck() {
   // The health query is made on the implementation class, hence the cast. It gives null when
   // there is no inventory manager as well as when it is of another class, so this step has to
   // come after the one that creates the inventory manager.
   auto* inventory =
       dynamic_cast<Csi::Inventory::InventoryManagerImpl*>(Csi::Inventory::GetInventoryManager());
   if (inventory == nullptr) {
      Pelion::Service::Logger* logger = Pelion::Service::GetDefaultLogger();
      if (logger->level >= Pelion::Service::kLogError) {
         Pelion::Service::Log(logger, Pelion::Service::kLogError,
                              "[KelMain] No inventory to ask for the storage health of VMs");
      }
      return false;
   }
   // The lambda keeps a plain pointer and no reference count, so the inventory manager must live
   // for as long as the policies can call the check.
   Csi::Policies::Utilities::SetHostComponentHealthCheck(
       [inventory](const std::string& hostId, const std::string& vmId) {
          return inventory->IsHostComponentHealthyForVm(hostId, vmId);
       });
   return true;
}

// Adds the line that RunAgent logs for its own module failures, because RunAgent returns -1
// without a message when a step fails.
bool InitPortsOrSayModulesFailed() {
   if (Kel_InitPorts()) {
      return true;
   }
   Pelion::Service::Logger* logger = Pelion::Service::GetDefaultLogger();
   if (logger->level >= Pelion::Service::kLogError) {
      Pelion::Service::Log(logger, Pelion::Service::kLogError, "Failed to start modules");
   }
   return false;
}

} // namespace

// Only builds the list; nothing is created until Kel_RunStartSteps walks it. The order carries the
// dependencies: the inventory manager comes before the storage health check that looks it up, and
// the service object with its task manager comes before the modules that are started later. A new
// step belongs after everything it uses.
std::vector<KelStartStep> Kel_StartSteps(LroThreadBudget& budget) {
   return {
       {"access checker", KelAccessChecker::Init},
       {"SOAP layer",
        [] {
           // Registered ahead of KelOstra_Init so that the SOAP layer already has the maker when
           // it comes to build the browser. The step's answer is that of KelOstra_Init alone.
           Kel_RegisterObjectBrowser();
           return KelOstra_Init();
        }},
       {"notification lists", Csi::Notifications::Init},
       {"debug manager", Csi::CreateKelDebugManager},
       // With its task manager, which the operation scheduler's start needs.
       {"service object", Csi::CreateKelService},
       {"log-service manager", Csi::CreateLogsvcManager},
       {"result filter", QorResultFilter::Init},
       {"certificate", Qord_InitCertificate},
       {"long-running-operation configuration",
        [] {
           // Wrapped to answer true, so this step can stop the sequence only by throwing.
           QorLRO::InitConfig();
           return true;
        }},
       {"thread budget", [&budget] { return Kel_AddLroThreadBudget(budget); }},
       {"task limits", [&budget] { return QorLroList::Init(budget); }},
       {"task objects", QorTask::Init},
       {"profiler", Csi::CreateKelMoProfiler},
       {"profiler settings", Csi::InitKelProfiler},
       {"profile manager", Csi::CreateKelProfileManager},
       {"event manager", Csi::CreateEventManager},
       {"inventory manager", Csi::Inventory::CreateInventoryManager},
       {"cluster manager", CreateClusterManagerWithElection},
       {"placement manager", Csi::Placement::CreatePlacementManager},
       {"execution manager", Csi::Execution::InitExecutionManager},
       {"policy manager", Csi::Policies::PolicyManager::Init},
       {"storage health check", InstallStorageHealthCheck},
       {"pingable-address monitor", Csi::Monitor::HostHealthMonitorImpl::Create},
       {"ports", InitPortsOrSayModulesFailed},
   };
}

// A failed step leaves the work of the earlier ones in place. If the certificate step, the eighth,
// answers false, the seven before it have run and nothing from the long-running-operation
// configuration onwards has. RunAgent then returns -1 and main leaves through ExitImmediately, so
// no teardown is expected here. An exception from a step passes through to the handlers in
// Kel_Main, and an empty list answers true.
bool Kel_RunStartSteps(const std::vector<KelStartStep>& steps) {
   for (const KelStartStep& step : steps) {
      if (!step.run()) {
         return false;
      }
   }
   return true;
}
