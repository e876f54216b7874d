// The master's half: recommendations become one command per host, sent or run here.
#include "gen/csi/SimpleHostRecommendation.h"
#include "qor/csi/kel/execution/ExecutionLogger.h"
#include "qor/csi/kel/execution/ExecutionManagerImpl.h"
#include "qor/csi/kel/execution/ExecutionMessages.h"
#include "qor/csi/kel/placement/PlacementTypes.h"

#include <exception>
#include <set>
#include <unordered_set>

namespace Csi::Execution {
namespace {

// Turns a recommendation into commands on the master and gets them to the hosts that run them.
// Failovers are gathered into one command per host and dispatched after the whole recommendation
// is read, while a secondary restart gets a command of its own that leaves at once. A VM's
// execution host is recorded with the placement before its command goes out. A command for this
// host runs here and others are sent to a slave; a missing slave or a failed send goes back to the
// placement as failed VMs.
constexpr const char* kHostConnectFaultName = "tovan.fault.HostConnectFault";
constexpr const char* kInvalidStateFaultName = "tovan.fault.InvalidState";

// Null stands for an absent array, which makes the caller give up, unlike an empty one. The result
// points into the array, so it is valid only as long as the recommendation.
template <typename T> const std::vector<T>* ElementsOf(const Ostra::Array<T>* array) {
   return array == nullptr ? nullptr : &array->GetElements();
}

} // namespace

bool ExecutionManagerImpl::ExecutePlacementRecommendation(
    Pelion::Ref<Csi::PlacementRecommendation> recommendation) {
   constexpr const char* kTag = "ExecutionManagerImpl::ExecutePlacementRecommendation";
   if (clusterState != kMaster) {
      LogAt(kLogError, "[%1] Recommendations can only be exectued on KEL master", kTag);
      return false;
   }
   // ConstructAndDispatchCommands casts to this type without a check of its own, so other kinds
   // must be stopped here.
   if (dynamic_cast<Csi::SimpleHostRecommendation*>(recommendation.Get()) == nullptr) {
      LogAt(kLogError, "[%1] Unsupported recommendation type KEL master", kTag);
      return false;
   }
   ConstructAndDispatchCommands(*recommendation);
   // True means that the recommendation was taken up, not that its VMs were placed; failures reach
   // the placement separately.
   return true;
}

void ExecutionManagerImpl::ConstructAndDispatchCommands(
    const Csi::PlacementRecommendation& recommendation) {
   constexpr const char* kTag = "ExecutionManagerImpl::ConstructAndDispatchCommands";
   if (clusterState != kMaster) {
      return;
   }
   const auto& simple = static_cast<const Csi::SimpleHostRecommendation&>(recommendation);
   const auto* vms = ElementsOf(simple.GetVms());
   const auto* types = ElementsOf(simple.GetTypes());
   const auto* hostIndex = ElementsOf(simple.GetHostIndex());
   const auto* recommendedHosts = ElementsOf(simple.GetRecommendedHosts());
   if (vms == nullptr || types == nullptr || hostIndex == nullptr || recommendedHosts == nullptr) {
      return;
   }
   std::unordered_map<std::string, Pelion::Ref<VmFailoverCommand>> commands(10);
   const std::string localHostId = ClusterHostId();
   for (size_t i = 0; i < vms->size(); ++i) {
      // The arrays are parallel; an entry without a host cannot be placed.
      if (i >= types->size() || i >= recommendedHosts->size() || (*recommendedHosts)[i] < 0 ||
          size_t((*recommendedHosts)[i]) >= hostIndex->size()) {
         continue;
      }
      const std::string& vm = (*vms)[i];
      const std::string& type = (*types)[i];
      // recommendedHosts holds positions in hostIndex: with hostIndex {a, b}, 1 places the VM on
      // b, while -1 and 2 were skipped above.
      const std::string& host = (*hostIndex)[size_t((*recommendedHosts)[i])];
      if (type == "VmFailover") {
         // The first failover for a host inserts a null entry that is filled below; later ones
         // join the same command. Two VMs for a and one for b make two commands.
         Pelion::Ref<VmFailoverCommand>& command = commands[host];
         if (!command) {
            command =
                new VmFailoverCommand(ExecutionCommand::MakeId(localHostId, commandCounter++));
         }
         if (!placement->SetExecutionHost(vm, host)) {
            LogAt(kLogWarning,
                  "[%1] Skip VM %2 when pending execution cannot be updated. The VM is either "
                  "removed or a new placement will be generated for it",
                  kTag, vm);
            continue;
         }
         command->vms.push_back(vm);
         LogAt(kLogVerbose, "[%1] Place %2 on %3 (cmd ID %4)", kTag, vm, host, command->id);
      } else if (type == "FtRestartSecondary") {
         // The result can be ignored, since the method reports its own failures to the placement.
         ProcessStartSecondaryRequest(host, vm);
      }
   }
   // Sent only now, when each command has all the VMs it will get.
   for (const auto& [host, command] : commands) {
      DispatchCommand(host, command);
   }
}

// The command goes to the host where the primary runs, with the target host as its content. False
// means that the attempt was reported as failed; true covers both a dispatched command and a VM
// skipped because its pending execution could not be updated.
bool ExecutionManagerImpl::ProcessStartSecondaryRequest(const std::string& targetHost,
                                                        const std::string& vm) {
   constexpr const char* kTag = "ExecutionManagerImpl::ProcessStartSecondaryRequest";
   const std::string myHostId = inventory->GetLocalHostId();
   auto fail = [&] {
      // The attempt is on record under this host, so that the failure ends it at once.
      placement->SetExecutionHost(vm, myHostId);
      // No command exists yet, so there is no command id to pass as the opId.
      placement->HandleFailedPlacement(Csi::Placement::kFtRestartSecondary, myHostId,
                                       {{vm, kInvalidStateFaultName}}, "");
      return false;
   };
   Pelion::Ref<Csi::Inventory::Vm> primary;
   if (!inventory->GetVm(vm, primary)) {
      LogAt(kLogWarning, "[%1] Can not restart secondary for primary vm %2: vm is not in inventory",
            kTag, vm);
      return fail();
   }
   std::unordered_set<std::string> running;
   primary->GetPoweredOnHosts(running);
   // The ordered copy makes the choice independent of hash order: of h3, h1 and h2, with h1 not
   // live, h2 is taken.
   const std::set<std::string> hosts(running.begin(), running.end());
   std::string primaryHost;
   if (hosts.empty()) {
      LogAt(kLogWarning, "[%1] primary's host is not known.", kTag);
   } else {
      for (const std::string& hostId : hosts) {
         Pelion::Ref<Csi::Inventory::Host> record;
         if (inventory->GetHost(hostId, record) && record->state == 0) {
            primaryHost = hostId;
            break;
         }
      }
      if (!primaryHost.empty()) {
         LogAt(kLogInfo, "[%1] primary running on %2 hosts. Trying host %3", kTag, hosts.size(),
               primaryHost);
      } else {
         LogAt(kLogWarning, "[%1] primary running on %2 hosts. None of the hosts is live.", kTag,
               hosts.size());
      }
   }
   Pelion::Ref<Csi::Inventory::Host> target;
   const bool targetKnown = inventory->GetHost(targetHost, target);
   if (primaryHost.empty()) {
      LogAt(kLogWarning,
            "[%1] Can not restart secondary for primary vm %2: the primary's host is not known or "
            "not live. Fail the attempt. PM will decide whether to retry.",
            kTag, vm);
      return fail();
   }
   if (primaryHost == targetHost) {
      LogAt(kLogWarning,
            "[%1] Can not restart secondary for primary vm %2: the target host is the same as "
            "primary's host %3",
            kTag, vm, primaryHost);
      return fail();
   }
   if (!targetKnown) {
      LogAt(kLogWarning,
            "[%1] Can not restart secondary for primary vm %2: the target host %3 is not in the "
            "inventory",
            kTag, vm, targetHost);
      return fail();
   }
   // A port below 1 would give a command without any action on the primary's host, so the attempt
   // ends here.
   if (target->kovdPort < 1) {
      LogAt(kLogWarning,
            "[%1] Can not restart secondary for primary vm %2: don't know the http port for the "
            "target host %3",
            kTag, vm, targetHost);
      return fail();
   }
   const std::string clusterHostId = ClusterHostId();
   Pelion::Ref<VmStartSecondaryCommand> command(
       new VmStartSecondaryCommand(ExecutionCommand::MakeId(clusterHostId, commandCounter++)));
   command->primaryCfgPath = vm;
   // This host has one id in the inventory and gets another from the cluster manager. If it is the
   // target, the primary's host is a different one, as checked above, so the command is read
   // elsewhere and carries the cluster's id.
   command->targetHostId = targetHost == myHostId ? clusterHostId : targetHost;
   command->targetKovdPort = target->kovdPort;
   // The primary's host is recorded, not the target, because the command runs there and a failed
   // send is reported under that host.
   if (!placement->SetExecutionHost(vm, primaryHost)) {
      LogAt(kLogWarning,
            "[%1] Skip VM %2 when pending execution cannot be updated. Either the VM is removed or "
            "a new placement will be generated",
            kTag, vm);
      return true;
   }
   LogAt(kLogVerbose, "[%1] Place secondary %2 on %3 (cmd ID %4)", kTag, vm, targetHost,
         command->id);
   DispatchCommand(primaryHost, command);
   return true;
}

void ExecutionManagerImpl::DispatchCommand(const std::string& host,
                                           const Pelion::Ref<ExecutionCommand>& command) {
   // Compared with the inventory's id for this host, not the one from ClusterHostId.
   if (host == inventory->GetLocalHostId()) {
      command->Execute();
   } else {
      SendCommandtoSlave(command, host);
   }
}

void ExecutionManagerImpl::SendCommandtoSlave(const Pelion::Ref<ExecutionCommand>& command,
                                              const std::string& host) {
   constexpr const char* kTag = "ExecutionManagerImpl::SendCommandtoSlave";
   Csi::Cluster::ClusterManager::RemoteHostMap slaves;
   if (cluster) {
      cluster->GetSlaves(slaves);
   }
   // Without a cluster manager the map is empty, so the host counts as a slave that is gone.
   auto slave = slaves.find(host);
   if (slave == slaves.end() || !slave->second) {
      LogAt(kLogWarning, "[%1] slave %2 is no longer present - PM will attempt another placement",
            kTag, host);
      FailCommandVms(*command, host, kHostConnectFaultName);
      return;
   }
   // Any failure, not only the core library's: the VMs' attempts would otherwise wait for
   // the execution time-out.
   try {
      std::string text;
      command->Write(text);
      slave->second->Send(MakeExecutionMsg(kExecutionMsgType, text));
   } catch (const std::exception& e) {
      LogAt(kLogError,
            "[%1] Failed to send execution command to slave %2, %3 - PM will attempt another "
            "placement",
            kTag, host, e.what());
      FailCommandVms(*command, host, kHostConnectFaultName);
   }
}

// Gives each VM of the command the same fault and reports them in one call, with the command's
// type and id. For a start-secondary command the one VM is the primary's configuration path.
void ExecutionManagerImpl::FailCommandVms(const ExecutionCommand& command, const std::string& host,
                                          const std::string& faultTypeName) {
   std::vector<std::string> vms;
   command.GetVms(vms);
   ExecutionPlacement::FailedVms failed;
   for (const std::string& vm : vms) {
      failed[vm] = faultTypeName;
   }
   placement->HandleFailedPlacement(command.GetType(), host, failed, command.id);
}

} // namespace Csi::Execution
