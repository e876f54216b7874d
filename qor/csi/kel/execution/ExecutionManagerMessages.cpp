// Messages 12 and 13 as they arrive: the election gate, the sender check and the readers.
#include "qor/csi/kel/execution/ExecutionLogger.h"
#include "qor/csi/kel/execution/ExecutionManagerImpl.h"
#include "qor/csi/kel/execution/ExecutionMessages.h"

namespace Csi::Execution {

void ExecutionManagerImpl::ExecutionMessageReadComplete(MsgConnection* connection,
                                                        MsgLib::Msg* message) {
   constexpr const char* kTag = "ExecutionManagerImpl::ExecutionMessageReadComplete";
   const int32_t state = clusterState;
   if (state != kSlave && state != kMaster) {
      LogAt(kLogInfo, "[%1] Message is ignored because cluster is in election", kTag);
      return;
   }
   std::string address;
   uint32_t port = 0;
   connection->GetAddr(address, port);
   const uint32_t type = message->GetType();
   if (type != kExecutionMsgType && type != kExecutionUpdateMsgType) {
      LogAt(kLogError, "[%1] Received an unknown message of type %2 from %3", kTag, type, address);
      return;
   }
   const std::string peerHostId = connection->GetPeerId();
   if (!IsFromElectedPeer(type, peerHostId)) {
      LogAt(kLogError, "[%1] Refused execution message of type %2 from %3", kTag, type, address);
      connection->Close();
      return;
   }
   const bool handled = type == kExecutionMsgType
                            ? HandleExecutionMessage(peerHostId, *message)
                            : HandleExecutionUpdateMessage(peerHostId, *message);
   if (!handled) {
      connection->Close();
   }
}

// A slave obeys only its elected master; the master takes updates only from its slaves (its
// own commands run without a message).
bool ExecutionManagerImpl::IsFromElectedPeer(uint32_t type, const std::string& peerHostId) {
   if (!cluster || peerHostId.empty()) {
      return false;
   }
   if (type == kExecutionMsgType) {
      Pelion::Ref<Csi::Cluster::ClusterManager::RemoteHost> master;
      if (clusterState != kSlave) {
         return false;
      }
      cluster->GetMaster(master);
      return master && master->GetHostId() == peerHostId;
   }
   if (clusterState != kMaster) {
      return false;
   }
   Csi::Cluster::ClusterManager::RemoteHostMap slaves;
   cluster->GetSlaves(slaves);
   return slaves.count(peerHostId) != 0;
}

bool ExecutionManagerImpl::HandleExecutionMessage(const std::string&, const MsgLib::Msg& message) {
   std::string text;
   if (!ReadExecutionFrame(message, "ExecutionManagerImpl::HandleExecutionMessage", text)) {
      return false;
   }
   Pelion::Ref<ExecutionCommand> command;
   if (!ExecutionCommand::Deserialize(text, command)) {
      return false;
   }
   command->Execute();
   return true;
}

bool ExecutionManagerImpl::HandleExecutionUpdateMessage(const std::string& peerHostId,
                                                        const MsgLib::Msg& message) {
   constexpr const char* kTag = "ExecutionManagerImpl::HandleExecutionUpdateMessage";
   std::string text;
   if (!ReadExecutionFrame(message, kTag, text)) {
      return false;
   }
   Pelion::Ref<ExecutionCommandUpdate> update;
   if (!ExecutionCommandUpdate::Deserialize(text, update)) {
      return false;
   }
   LogAt(kLogVerbose, "[%1] Placement completed for %2 vms", kTag, update->completedVms.size());
   if (!update->failedVms.empty()) {
      const ExecutionPlacement::FailedVms failed(update->failedVms.begin(),
                                                 update->failedVms.end());
      placement->HandleFailedPlacement(update->placementType, peerHostId, failed, update->opId);
   }
   return true;
}

} // namespace Csi::Execution
