// The placement and reservation managers' callbacks into the agent.
#include "qor/csi/kel/placement/PlacementEnvironment.h"

#include "pelion/core/Exception.h"
#include "qor/csi/kel/hal/HalCnx.h"
#include "qor/csi/kel/hal/HalProxyAccess.h"
#include "qor/csi/kel/msgLib/Msg.h"
#include "qor/csi/kel/placement/PlacementLogger.h"
#include "qor/csi/kel/policies/LocalVmcpPolicy.h"
#include "qor/csi/kel/service/ClusterManager.h"
#include "qor/csi/kel/service/KelService.h"

#include <cstring>

namespace Csi::Placement {
namespace {

uint32_t ReadFrameWord(const std::string& frame, size_t offset) {
   uint32_t value = 0;
   for (size_t i = 0; i < 4; ++i) {
      value |= uint32_t(static_cast<unsigned char>(frame[offset + i])) << (8 * i);
   }
   return value;
}

std::vector<LocalEngineFileAccess>
AskHostAgentForVmFileAccess(const std::vector<std::string>& ids) {
   Pelion::Ref<Tovan::Host::DatastoreSystem> system = HalCnx::Objects().datastoreSystem;
   if (!system) {
      HalProxyAccess::ThrowHostCommunication();
   }
   Pelion::Ref<Ostra::Array<std::string>> query(new Ostra::Array<std::string>(ids));
   Pelion::Ref<Ostra::DataArray<Tovan::Host::DatastoreSystem::VmFileAccessibilityResult>> answers;
   system->CheckVmFileAccessibility(query.Get(), answers);
   return ReadVmFileAccessAnswers(answers.Get());
}

void DeliverReservationResultLocally(const Pelion::Ref<Csi::VmReservationResult>& result) {
   if (Pelion::Ref<Csi::Policies::LocalVmcpPolicy> policy = Csi::Policies::GetLocalVmcpPolicy()) {
      policy->HandleVmReservationResult(result);
      return;
   }
   VmcpLogAt(kLogWarning, "[%1] No local storage-failure policy takes the reservation result",
             "VmcpVmRM::SendReservationResult");
}

} // namespace

void SetPlacementAgentCallbacks(PlacementManagerEnvironment& environment) {
   environment.notifyFailoverState = [](int32_t code) {
      if (Pelion::Ref<::KelService> service = Csi::GetKelService()) {
         service->RequestDump(code);
      }
   };
   environment.isKessaEnabled = [] {
      Pelion::Ref<Csi::Cluster::ClusterManager> cluster = Csi::Cluster::GetClusterManager();
      return cluster && cluster->IsKessaEnabled();
   };
   environment.checkVmFileAccessibility = AskHostAgentForVmFileAccess;
}

void SetReservationAgentCallbacks(Csi::Vmcp::ReservationEnvironment& environment) {
   environment.deliverLocally = DeliverReservationResultLocally;
   environment.sendToSlave = SendFrameToSlave;
}

std::vector<LocalEngineFileAccess> ReadVmFileAccessAnswers(
    const Ostra::DataArray<Tovan::Host::DatastoreSystem::VmFileAccessibilityResult>* answers) {
   std::vector<LocalEngineFileAccess> out;
   if (answers == nullptr) {
      return out;
   }
   for (uint32_t i = 0; i < answers->GetLength(); ++i) {
      const Tovan::Host::DatastoreSystem::VmFileAccessibilityResult* answer = answers->Get(i);
      if (answer == nullptr) {
         continue;
      }
      LocalEngineFileAccess access;
      access.vmId = answer->GetVmId();
      access.accessible = answer->GetAccessible();
      if (const Ostra::MethodFault* error = answer->GetError()) {
         access.error = error->GetDataType()->GetName();
      }
      out.push_back(std::move(access));
   }
   return out;
}

bool SendFrameToSlave(const std::string& host, const std::string& frame) {
   if (frame.size() < MsgLib::kMsgHdrSize) {
      throw Pelion::Exception("A message frame of " + std::to_string(frame.size()) +
                              " bytes has no whole header");
   }
   Pelion::Ref<Csi::Cluster::ClusterManager> cluster = Csi::Cluster::GetClusterManager();
   if (!cluster) {
      return false;
   }
   Csi::Cluster::ClusterManager::RemoteHostMap slaves;
   cluster->GetSlaves(slaves);
   auto found = slaves.find(host);
   if (found == slaves.end() || !found->second) {
      return false;
   }
   Pelion::Ref<MsgLib::Msg> msg(
       new MsgLib::Msg(uint32_t(frame.size() - MsgLib::kMsgHdrSize), ReadFrameWord(frame, 4)));
   std::memcpy(msg->GetBody(), frame.data() + MsgLib::kMsgHdrSize, msg->GetBodyLength());
   found->second->Send(msg);
   return true;
}

} // namespace Csi::Placement
