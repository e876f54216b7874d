// The service object's API methods, the dump-request poll's call and the browser login hooks.
#include "qor/csi/kel/service/KelServiceImpl.h"

#include "gen/csi/QorRuvoVmMetadata.h"
#include "gen/tovan/cluster/LodarConfigInfo.h"
#include "gen/tovan/cluster/RuvoConfigInfo.h"
#include "gen/tovan/fault/InvalidLogin.h"
#include "gen/tovan/fault/InvalidState.h"
#include "ostra/Activation.h"
#include "ostra/FaultThrow.h"
#include "ostra/LogAt.h"
#include "ostra/PropertyPath.h"
#include "ostra/nalva/fault/HostCommunication.h"
#include "ostra/property/CurrentActivation.h"
#include "pelion/core/ProcessExit.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/service/ClusterManager.h"
#include "qor/csi/kel/service/EventChangeTag.h"
#include "qor/csi/kel/service/HostAgentAccess.h"
#include "qor/csi/kel/service/InventoryMarks.h"
#include "qor/csi/kel/service/KelSessionAuthData.h"

#include <unistd.h>

using Pelion::Service::kLogError;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;

namespace {

template <typename... Args>
void LogService(int32_t level, const char* format, const Args&... args) {
   Ostra::LogAt(Csi::GetKelServiceLogger(), level, format, args...);
}

Csi::Cluster::ClusterManager& RequireClusterManager() {
   Csi::Cluster::ClusterManager* manager = Csi::Cluster::GetClusterManager().Get();
   if (manager == nullptr) {
      Ostra::ThrowSystemError("The cluster manager is not running");
   }
   return *manager;
}

Csi::Inventory::InventoryMarks& RequireInventoryMarks() {
   Csi::Inventory::InventoryMarks* marks = Csi::Inventory::GetInventoryMarks();
   if (marks == nullptr) {
      Ostra::ThrowSystemError("The inventory is not running");
   }
   return *marks;
}

[[noreturn]] void ThrowHostCommunication() {
   Pelion::Ref<Ostra::Fault::HostCommunication> fault(new Ostra::Fault::HostCommunication());
   throw Ostra::Fault::HostCommunication::Exception(fault.Get());
}

Pelion::Ref<Pelion::Session> CurrentSession() {
   Ostra::Activation* activation = Ostra::GetCurrentActivation();
   Pelion::Ref<Pelion::Session> session(activation == nullptr ? nullptr : activation->GetSession());
   if (!session) {
      Ostra::ThrowSystemError("No session");
   }
   return session;
}

Ostra::PropertyPathTemplate EventPath(const Tovan::Event::Event& event) {
   Ostra::PropertyPathTemplate path("event[]");
   path.AddKey(event.GetKey());
   return path;
}

} // namespace

void KelServiceImpl::Login(const std::string& username, const std::string& password,
                           const int& port) {
   Pelion::Ref<Pelion::Session> session = CurrentSession();
   Csi::HostAgentAccess* access = Csi::GetHostAgentAccess();
   const int32_t connectionPort =
       access == nullptr ? Csi::kDefaultHostAgentPort : access->GetConnectionPort();
   // The login is open to every caller: a password checked at any other local port would let
   // whatever listens there accept it, and the reconnect below would follow that port.
   if (port != connectionPort) {
      LogService(kLogWarning,
                 "[KelService] Refusing login on host-agent port %1: the host agent is on port %2",
                 port, connectionPort);
      Pelion::Ref<Tovan::Fault::InvalidLogin> fault(new Tovan::Fault::InvalidLogin());
      fault->Throw();
   }
   bool isAdmin = false;
   if (access == nullptr || !access->Authenticate(username, password, port, isAdmin)) {
      LogService(kLogVerbose, "[KelService] Failed to perform agent authentication");
      ThrowHostCommunication();
   }
   Pelion::Ref<KelSessionAuthData> data(new KelSessionAuthData(username, isAdmin));
   session->SetAuthData(data.Get());
   if (!access->Connect()) {
      LogService(kLogVerbose, "[KelService] Failed to connect to host");
      ThrowHostCommunication();
   }
   Csi::SetKovdPort(port);
}

void KelServiceImpl::Logout() {
   static const char* const kTag = "[KelService::Logout]";
   Pelion::Ref<Pelion::Session> session = CurrentSession();
   Pelion::Ref<Pelion::SessionAuthData> data;
   session->GetAuthData(data);
   if (!data) {
      LogService(kLogVerbose, "%1 Session %2 is not logged in - nothing to do", kTag,
                 session->GetId());
      return;
   }
   LogService(kLogVerbose, "%1 Logging out of session (id=%2, user=%3)", kTag, session->GetId(),
              data->GetUserName());
   session->CloseSession();
}

void KelServiceImpl::SetHostList(Csi::HostList* hostList,
                                 const Pelion::Optional<std::string>& hostId) {
   static const char* const kTag = "[KelService::SetHostList]";
   Csi::Cluster::ClusterManager& manager = RequireClusterManager();
   const Pelion::Ref<Csi::HostList> list(hostList);
   const std::string oldDomain = manager.GetFaultDomainId();
   const std::string& newDomain = list->GetFaultDomainId();
   const bool domainChanged = oldDomain != newDomain && !oldDomain.empty() && !newDomain.empty();
   if (domainChanged) {
      LogService(kLogVerbose, "%1 Changing fault domain id (%2 -> %3)", kTag, oldDomain, newDomain);
   }
   if (hostId.IsSet()) {
      std::string oldHostId;
      manager.GetHostId(oldHostId);
      // First: the persisted host list carries the id.
      manager.SetHostId(hostId.GetValue());
      // The cluster manager takes the id whatever becomes of the list, so the kept events
      // follow it at once.
      if (!oldHostId.empty() && oldHostId != hostId.GetValue()) {
         QorExclusiveLocker hold(*this);
         for (const Pelion::Ref<Tovan::Event::Event>& event : events) {
            if (Csi::AdoptEventHostId(hostId.GetValue(), event.Get())) {
               const auto& tag = event->GetChangeTag();
               LogService(kLogVerbose, "%1 Fixed event with tag %2", kTag,
                          tag.IsSet() ? tag.GetValue() : std::string("<unset>"));
               RecordAssign(EventPath(*event));
            }
         }
      }
   }
   // The old cluster's events go only once the list of the new one is taken: a refused list
   // leaves this host in the old cluster, whose events must not be lost.
   if (manager.UpdateMembershipList(list) && domainChanged) {
      QorExclusiveLocker hold(*this);
      if (!events.empty()) {
         LogService(kLogVerbose, "%1 Removing %2 events", kTag, events.size());
         events.clear();
         RecordAssign("event");
      }
   }
   if (list->GetVersion() == 0 && list->GetFaultDomainId().empty()) {
      Pelion::Ref<Csi::VirtualMachineMetadata> metadata;
      QorRuvo::NewVirtualMachineMetadata(metadata);
      manager.SetVmMetadata(metadata);
      Pelion::Ref<Csi::ConfigInfoEx> config(new Csi::ConfigInfoEx());
      config->SetVersion(0);
      Pelion::Ref<Tovan::Cluster::RuvoConfigInfo> ruvo(new Tovan::Cluster::RuvoConfigInfo());
      config->SetRuvoConfig(ruvo.Get());
      Pelion::Ref<Tovan::Cluster::LodarConfigInfo> lodar(new Tovan::Cluster::LodarConfigInfo());
      config->SetLodarConfig(lodar.Get());
      manager.SetClusterConfig(config);
   }
}

void KelServiceImpl::RetrieveHostList(Pelion::Ref<Csi::HostList>& returned) {
   RequireClusterManager().GetHostList(returned);
}

void KelServiceImpl::SetVmMetadata(Csi::VirtualMachineMetadata* vmMetadata) {
   const Pelion::Ref<Csi::VirtualMachineMetadata> metadata(vmMetadata);
   std::string stateName;
   {
      QorLocker hold(*this);
      stateName = clusterStateName;
      if (IsMaster()) {
         stateName.clear();
      }
   }
   if (stateName.empty()) {
      RequireClusterManager().SetVmMetadata(metadata);
      return;
   }
   LogService(kLogError, "%1 Ignoring virtual machine metadata update since I am not a master (%2)",
              "[KelService::SetVmMetadata]", stateName);
   Pelion::Ref<Tovan::Fault::InvalidState> fault(new Tovan::Fault::InvalidState());
   fault->Throw();
}

void KelServiceImpl::SetClusterConfig(Csi::ConfigInfoEx* config) {
   RequireClusterManager().SetClusterConfig(Pelion::Ref<Csi::ConfigInfoEx>(config));
}

void KelServiceImpl::RetrieveClusterInfo(Pelion::Ref<Csi::ClusterInfo>& returned) {
   Pelion::Ref<Csi::ClusterInfo> info(new Csi::ClusterInfo());
   int32_t state = 0;
   {
      QorLocker hold(*this);
      state = clusterState;
      info->SetClusterState(clusterStateName);
   }
   // Before the cluster manager exists the agent has no membership to report.
   Csi::Cluster::ClusterManager* manager = Csi::Cluster::GetClusterManager().Get();
   if (manager != nullptr) {
      if (state == kMaster) {
         std::string masterId;
         manager->GetHostId(masterId);
         info->SetMasterId(masterId);
      } else if (state == kSlave) {
         Pelion::Ref<Csi::Cluster::ClusterManager::RemoteHost> master;
         manager->GetMaster(master);
         if (master) {
            info->SetMasterId(master->GetHostId());
         }
      }
      info->SetHostListVersion(manager->GetHostListVersion());
      info->SetFaultDomainId(manager->GetFaultDomainId());
      info->SetConfigVersion(manager->GetClusterConfigVersion());
      info->SetVmMetadataVersion(manager->GetVmMetadataVersion());
   }
   returned = info;
}

// A false result mostly says that not every slave acknowledged in time (in a one-host cluster,
// always): the store is applied and persisted all the same, so the call succeeded. A store of
// another cluster is refused, and the caller hears of it as of the other objects.
void KelServiceImpl::SetKvStore(Csi::KvStore* kvStore, const bool& isUpdate) {
   const Pelion::Ref<Csi::KvStore> store(kvStore);
   Csi::Cluster::ClusterManager& manager = RequireClusterManager();
   if (!manager.SetKvStore(store, "", isUpdate) && store->GetVersion() != 0 &&
       store->GetFaultDomainId() != manager.GetFaultDomainId()) {
      throw Pelion::InvalidArgumentException("the key-value store belongs to another cluster");
   }
}

void KelServiceImpl::DumpDebugInfo(const Pelion::Optional<std::string>& filename) {
   Dump(filename, Csi::Service::DumpKelState::User);
}

void KelServiceImpl::MarkFT(const std::string& vmCfgPath) {
   LogService(kLogVerbose, "[KelService::MarkFT] invoked on vm %1", vmCfgPath);
   RequireInventoryMarks().MarkFT(vmCfgPath);
}

void KelServiceImpl::MarkFTDone(const std::string& vmCfgPath) {
   LogService(kLogVerbose, "[KelService::MarkFTDone] invoked on vm %1", vmCfgPath);
   RequireInventoryMarks().MarkFTDone(vmCfgPath);
}

void KelServiceImpl::SetDatastoreDisabled(const std::string& dsMountPath) {
   LogService(kLogVerbose, "[KelService::SetDatastoreDisabled] invoked on datastore %1",
              dsMountPath);
   RequireInventoryMarks().SetDatastoreDisabled(dsMountPath);
}

void KelServiceImpl::UnsetDatastoreDisabled(const std::string& dsMountPath) {
   LogService(kLogVerbose, "[KelService::UnsetDatastoreDisabled] invoked on datastore %1",
              dsMountPath);
   RequireInventoryMarks().UnsetDatastoreDisabled(dsMountPath);
}

void KelServiceImpl::MarkSLumo(const std::string& srcVmCfgPath) {
   LogService(kLogVerbose, "[KelService::MarkSLumo] invoked on vm: %1", srcVmCfgPath);
   RequireInventoryMarks().MarkSLumo(srcVmCfgPath);
}

void KelServiceImpl::MarkSLumoDone(const std::string& srcVmCfgPath) {
   LogService(kLogVerbose, "[KelService::MarkSLumoDone] invoked on vm src: %1", srcVmCfgPath);
   RequireInventoryMarks().MarkSLumoDone(srcVmCfgPath);
}

void KelServiceImpl::Shutdown() {
   char cwd[256];
   if (getcwd(cwd, sizeof cwd) == nullptr) {
      cwd[0] = '\0';
   }
   LogService(kLogVerbose, "[KelService::Shutdown] Shutting down. cwd=%1", cwd);
   // Leaves without destructors: the other threads are still running.
   Pelion::System::ExitImmediately(0);
}

bool Kel_MobLogin(const std::string& username, const std::string& password) {
   Pelion::Ref<KelServiceImpl> service = Csi::GetKelServiceImpl();
   if (!service) {
      return false;
   }
   try {
      service->Login(username, password, Csi::GetKovdPort());
   } catch (const Pelion::Exception& e) {
      LogService(kLogError, "[KelService] Failed to log into mob: %1", e);
      return false;
   }
   return true;
}

void Kel_MobLogout(Pelion::Session*) {
   Pelion::Ref<KelServiceImpl> service = Csi::GetKelServiceImpl();
   if (!service) {
      return;
   }
   try {
      service->Logout();
   } catch (const Pelion::Exception& e) {
      LogService(kLogError, "[KelService] Failed to log out of mob: %1", e);
   }
}
