// The execution manager: on the master it turns recommendations into one command per host
// and takes the slaves' updates; on every agent it runs the commands it gets, reports their
// outcome, answers the VM questions that block a failover and watches registrations.
#pragma once

#include "gen/csi/HostInfo.h"
#include "ostra/Array.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "qor/common/QorMutex.h"
#include "qor/common/QorRuvoOptions.h"
#include "qor/csi/kel/agentBase/UnderWay.h"
#include "qor/csi/kel/agentBase/WorkQueue.h"
#include "qor/csi/kel/execution/ExecutionCommand.h"
#include "qor/csi/kel/execution/ExecutionCommandUpdate.h"
#include "qor/csi/kel/execution/ExecutionInventory.h"
#include "qor/csi/kel/execution/ExecutionPlacement.h"
#include "qor/csi/kel/execution/HostExecutionManager.h"
#include "qor/csi/kel/execution/VmPlacementActionScheduler.h"
#include "qor/csi/kel/msgLib/MsgConnection.h"
#include "qor/csi/kel/service/ClusterManager.h"
#include "qor/csi/notifications/kelNotification/Changes.h"
#include "qor/csi/notifications/kelNotification/ExecutionInterrupt.h"
#include "qor/csi/notifications/kelNotification/NotificationHandler.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

namespace Csi::Execution {

class ExecutionManagerImpl
    : public HostExecutionManager,
      public Pelion::ObjectImpl,
      public Csi::Notifications::NotificationHandler<Csi::Notifications::ClusterMembershipChange> {
public:
   // csi.ClusterInfo.ClusterState values.
   static constexpr int32_t kStartup = 1;
   static constexpr int32_t kSlave = 2;
   static constexpr int32_t kMaster = 3;

   // `startAction` runs a ready action (by default as its own long-running operation).
   ExecutionManagerImpl(const Pelion::Ref<ExecutionInventory>& inventory,
                        const Pelion::Ref<ExecutionPlacement>& placement,
                        const Pelion::Ref<Csi::Cluster::ClusterManager>& cluster,
                        VmPlacementActionScheduler::ActionFn startAction = {});

   // Reads the batch interval, takes messages 12 and 13, starts the interrupt queue and
   // listens to membership changes. True.
   bool Init();

   bool ExecutePlacementRecommendation(
       Pelion::Ref<Csi::PlacementRecommendation> recommendation) override;
   void OnActionCompletion(Pelion::Ref<CommandAction> action) override;
   void ExecuteCommand(Pelion::Ref<ExecutionCommand> command) override;
   void HandleVmQuestion(const std::string& vm, Tovan::Vm::QuestionInfo* question) override;
   void SetMonitorVmRegistration(const std::string& kovdVmId, bool monitor) override;
   bool IsVmRegistrationMonitored(const std::string& kovdVmId) override;
   bool AbortFailoverOnCleanPowerOff() override { return abortFailoverOnCleanPowerOff; }
   bool Handle(const Pelion::Ref<Csi::Notifications::Notification<
                   Csi::Notifications::ClusterMembershipChange>>& notification) override;

   // The message layer's read callback of types 12 and 13.
   void ExecutionMessageReadComplete(MsgConnection* connection, MsgLib::Msg* message);
   // Work item of the update batch.
   void SendUpdateToMaster();
   void ProcessExecutionInterrupt(const Csi::Notifications::ExecutionInterrupt& interrupt);

   // The listeners' bodies.
   void ProcessClusterState(int32_t state);
   void ProcessClusterConfig(const QorRuvo::ClusterAdvancedSettings& settings);
   void ProcessHostInfo(const Ostra::DataArray<Csi::HostInfo>* hosts);
   void Dump(Pelion::Writer& writer);

   Pelion::Ref<VmPlacementActionScheduler> GetScheduler() const { return scheduler; }

protected:
   ~ExecutionManagerImpl() override;

private:
   class ClusterStateListener;
   class DumpStateListener;
   class ClusterConfigListener;
   class ExecutionInterruptListener;

   void ConstructAndDispatchCommands(const Csi::PlacementRecommendation& recommendation);
   bool ProcessStartSecondaryRequest(const std::string& targetHost, const std::string& vm);
   void DispatchCommand(const std::string& host, const Pelion::Ref<ExecutionCommand>& command);
   void SendCommandtoSlave(const Pelion::Ref<ExecutionCommand>& command, const std::string& host);
   void FailCommandVms(const ExecutionCommand& command, const std::string& host,
                       const std::string& faultTypeName);
   bool HandleExecutionMessage(const std::string& peerHostId, const MsgLib::Msg& message);
   bool HandleExecutionUpdateMessage(const std::string& peerHostId, const MsgLib::Msg& message);
   void OnFailoverActionCompletion(const Pelion::Ref<CommandAction>& action);
   bool DoAnswer(const std::string& vm, const std::string& questionId,
                 const std::string& choiceKey);
   std::string ClusterHostId();
   // Arms the batched send after the batch interval; under `lock`.
   void ScheduleUpdateSend();

   const Pelion::Ref<QorMutex> lock;
   const Pelion::Ref<ExecutionInventory> inventory;
   const Pelion::Ref<ExecutionPlacement> placement;
   const Pelion::Ref<Csi::Cluster::ClusterManager> cluster;
   LocalRetrySettings retrySettings;
   // Under `lock`.
   QorRuvo::ClusterAdvancedSettings ruvoOptions;
   std::atomic<bool> abortFailoverOnCleanPowerOff{false};
   const Pelion::Ref<QorMutex> interruptLock;
   // Under `interruptLock`: host-agent VM id -> still registered.
   std::unordered_map<std::string, bool> monitoredVms;
   std::atomic<uint32_t> commandCounter{0};
   const Pelion::Ref<VmPlacementActionScheduler> scheduler;
   // Under `lock`; slave only.
   std::map<int32_t, Pelion::Ref<ExecutionCommandUpdate>> pendingUpdates;
   // The batched send, from the completion that arms it until it runs; one that finds no
   // master while this host is a slave is armed again for the next batch interval.
   Csi::UnderWay updateScheduled{"execution update to the master"};
   std::atomic<int32_t> clusterState{kStartup};
   Pelion::Ref<ClusterStateListener> clusterStateListener;
   Pelion::Ref<DumpStateListener> dumpStateListener;
   Pelion::Ref<ClusterConfigListener> clusterConfigListener;
   Pelion::Ref<ExecutionInterruptListener> interruptListener;
   const Pelion::Ref<Csi::WorkQueue> interruptQueue;
};

// Makes `manager` the process's execution manager (null: none), releasing an earlier one.
void PublishExecutionManager(const Pelion::Ref<ExecutionManagerImpl>& manager);

} // namespace Csi::Execution
