// Messages 12 and 13 as they arrive: the election gate, the named peer and the readers.
#include "qor/csi/kel/execution/ExecutionLogger.h"
#include "qor/csi/kel/execution/ExecutionManagerImpl.h"
#include "qor/csi/kel/execution/ExecutionMessages.h"
#include "qor/csi/kel/inventory/ClusterHostLookup.h"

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
   // Every connection's peer is a host of the cluster, checked against its thumbprint before
   // anything is read; a command runs whatever that host's role, as a new master's commands
   // can arrive before this host has taken it as its master. A peer that never said which host
   // it is has nothing to be named by in a failure report, so it is refused.
   const std::string peerHostId = connection->GetPeerId();
   if (peerHostId.empty()) {
      LogAt(kLogError, "[%1] Refused execution message of type %2 from %3: unknown host", kTag,
            type, address);
      connection->Close();
      return;
   }
   // An update reports on the master's commands to a slave: only that slave's own connection
   // says which host it speaks for.
   if (type == kExecutionUpdateMsgType && !Csi::Inventory::IsSlaveConnection(connection)) {
      LogAt(kLogError,
            "[%1] Dropped execution update from %2 (%3): not the connection of a registered "
            "slave",
            kTag, peerHostId, address);
      return;
   }
   const bool handled = type == kExecutionMsgType
                            ? HandleExecutionMessage(peerHostId, *message)
                            : HandleExecutionUpdateMessage(peerHostId, *message);
   if (!handled) {
      connection->Close();
   }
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
