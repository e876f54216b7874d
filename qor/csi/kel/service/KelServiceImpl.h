// The agent's service object "kelService": the agent's view of the cluster as the management
// server reads it, the calls it makes, the notification handlers that keep the view current
// and the state dump. Split by concern: KelServiceImpl.cpp (creation, start, properties),
// KelServiceMethods.cpp (the API methods), KelServiceHandlers.cpp (the notifications) and
// KelServiceDump.cpp (the state dump).
#pragma once

#include "gen/csi/ClusterInfo.h"
#include "gen/csi/ConfigInfoEx.h"
#include "gen/csi/HostList.h"
#include "gen/csi/KvStore.h"
#include "gen/csi/LockedDatastoreInfo.h"
#include "gen/csi/SlaveInfo.h"
#include "gen/csi/VirtualMachineMetadata.h"
#include "gen/tovan/AboutInfo.h"
#include "pelion/core/Logger.h"
#include "qor/common/QorMutex.h"
#include "qor/common/QorRuvoEventManager.h"
#include "qor/csi/kel/service/KelDumpWriter.h"
#include "qor/csi/kel/service/KelManagedObject.h"
#include "qor/csi/kel/service/KelMoTaskManager.h"
#include "qor/csi/kel/service/KelService.h"
#include "qor/csi/kel/service/QorScheduledSingleCallback.h"
#include "qor/csi/notifications/kelNotification/NotificationHandler.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>

// The containers and the cluster state are guarded by the object's own lock: getters hold it
// shared, methods and handlers that change state exclusive. Calls into the cluster manager and
// the inventory are made without it.
class KelServiceImpl
    : public KelService,
      public KelManagedObject,
      public Csi::Notifications::NotificationHandler<Csi::Notifications::ClusterStateChange>,
      public Csi::Notifications::NotificationHandler<Csi::Notifications::HostStateChange>,
      public Csi::Notifications::NotificationHandler<Csi::Notifications::VmStateChange>,
      public Csi::Notifications::NotificationHandler<Csi::Notifications::DsStateChange>,
      public Csi::Notifications::NotificationHandler<Csi::Notifications::DumpStateChange>,
      public Csi::Notifications::NotificationHandler<Csi::Notifications::InitialProtectedList>,
      public Csi::Notifications::NotificationHandler<Tovan::Event::Event>,
      public Csi::Notifications::NotificationHandler<Csi::Notifications::ClusterConfigChange> {
public:
   KelServiceImpl();

   // API methods (KelServiceMethods.cpp).
   void Login(const std::string& username, const std::string& password,
              const int& kovdPort) override;
   void Logout() override;
   // Applies the event changes only once the cluster manager accepted the list.
   void SetHostList(Csi::HostList* hostList, const Pelion::Optional<std::string>& hostId) override;
   void RetrieveHostList(Pelion::Ref<Csi::HostList>& returned) override;
   void SetVmMetadata(Csi::VirtualMachineMetadata* vmMetadata) override;
   void SetClusterConfig(Csi::ConfigInfoEx* config) override;
   void RetrieveClusterInfo(Pelion::Ref<Csi::ClusterInfo>& returned) override;
   void SetKvStore(Csi::KvStore* kvStore, const bool& isUpdate) override;
   void DumpDebugInfo(const Pelion::Optional<std::string>& filename) override;
   void MarkFT(const std::string& vmCfgPath) override;
   void MarkFTDone(const std::string& vmCfgPath) override;
   void SetDatastoreDisabled(const std::string& dsMountPath) override;
   void UnsetDatastoreDisabled(const std::string& dsMountPath) override;
   void MarkSLumo(const std::string& srcVmCfgPath) override;
   void MarkSLumoDone(const std::string& srcVmCfgPath) override;
   // Ends the process with status 0; the call gets no reply.
   void Shutdown() override;

   // Properties (KelServiceImpl.cpp); each returns new data.
   void GetDebugManager(Pelion::Ref<Ostra::MoRef>& out) override;
   void GetAbout(Pelion::Ref<Tovan::AboutInfo>& out) override;
   void GetServerTime(Pelion::System::DateTime& out) override;
   void GetSlave(Pelion::Ref<Ostra::DataArray<Csi::SlaveInfo>>& out) override;
   void GetClusterState(std::string& out) override;
   void GetProtectedVm(Pelion::Ref<Ostra::Array<std::string>>& out) override;
   void GetVmUnprotectRequest(Pelion::Ref<Ostra::Array<std::string>>& out) override;
   void GetLockedDatastore(Pelion::Ref<Ostra::DataArray<Csi::LockedDatastoreInfo>>& out) override;
   void GetEvent(Pelion::Ref<Ostra::DataArray<Tovan::Event::Event>>& out) override;
   void GetProfileManager(Pelion::Ref<Ostra::MoRef>& out) override;
   void GetProfiler(Pelion::Ref<Ostra::MoRef>& out) override;

   bool Start() override;

   // Notification handlers (KelServiceHandlers.cpp, the dump's in KelServiceDump.cpp).
   bool Handle(
       const Pelion::Ref<Csi::Notifications::Notification<Csi::Notifications::ClusterStateChange>>&
           notification) override;
   bool
   Handle(const Pelion::Ref<Csi::Notifications::Notification<Csi::Notifications::HostStateChange>>&
              notification) override;
   bool
   Handle(const Pelion::Ref<Csi::Notifications::Notification<Csi::Notifications::VmStateChange>>&
              notification) override;
   bool
   Handle(const Pelion::Ref<Csi::Notifications::Notification<Csi::Notifications::DsStateChange>>&
              notification) override;
   bool
   Handle(const Pelion::Ref<Csi::Notifications::Notification<Csi::Notifications::DumpStateChange>>&
              notification) override;
   bool Handle(const Pelion::Ref<Csi::Notifications::Notification<Tovan::Event::Event>>&
                   notification) override;
   bool Handle(const Pelion::Ref<Csi::Notifications::Notification<
                   Csi::Notifications::InitialProtectedList>>& notification) override;
   bool Handle(
       const Pelion::Ref<Csi::Notifications::Notification<Csi::Notifications::ClusterConfigChange>>&
           notification) override;

   // The state dump (KelServiceDump.cpp).
   void RequestDump(int32_t reason) override;
   void CreateDumpWriter() override;
   // Writes one dump into the named file (a bare name, created new in the log directory) or,
   // without one, into the dump logger. Dumps are written one at a time.
   void Dump(const Pelion::Optional<std::string>& filename, int32_t reason);

   // Cluster state 0, the listeners for the life of the process, the dump's parts. True.
   bool Init();

   void ReadEventLimits();
   // Callers hold the lock exclusive.
   void SetClusterState(int32_t state);

   // One poll of the SIGUSR2 dump request; schedules the next.
   void PollDumpRequest();
   // Leaves every list and registration, for a replacement.
   void Retire();

private:
   ~KelServiceImpl() override;

   void LeaveMasterRole(const std::string& hostId);
   void SetMasterListeners(bool add);
   void TrimEvents(int64_t limit, bool logCount);
   bool IsMaster() const { return clusterState == kMaster; }
   void WriteDumpSection(Pelion::Writer& writer, int32_t reason);

   static constexpr int32_t kSlave = 2;
   static constexpr int32_t kMaster = 3;

   std::string clusterStateName;
   int32_t clusterState = 0;
   std::unordered_map<std::string, std::string> slaves;
   std::unordered_set<std::string> protectedVms;
   std::unordered_map<std::string, bool> lockedDatastores;
   std::unordered_set<std::string> vmUnprotectRequests;
   std::deque<Pelion::Ref<Tovan::Event::Event>> events;
   // Re-read by the configuration handler without the lock.
   std::atomic<int64_t> maxMasterEvents{1000};
   std::atomic<int64_t> maxSlaveEvents{600};
   Pelion::Ref<KelMoTaskManager> taskManager;
   Pelion::Ref<Tovan::AboutInfo> about;
   Pelion::Ref<Pelion::Service::Logger> dumpLogger;
   Pelion::Ref<QorScheduledSingleCallback> dumpCallback;
   Pelion::Ref<QorRuvoEventManager> eventTracker;
   Pelion::Ref<QorMutex> dumpLock;
   bool dumpInProgress = false;
   Pelion::Ref<KelDumpWriter> dumpWriter;
};

namespace Csi {

Pelion::Ref<KelServiceImpl> GetKelServiceImpl();
// The logger "KEL" of the service object, a child of the default logger.
Pelion::Service::Logger* GetKelServiceLogger();
// The host-agent port of the last successful login; 0 before the first.
int32_t GetKovdPort();
void SetKovdPort(int32_t port);
// The seconds between two polls of the dump request: "kel.dumpRequestPollInterval", 10 when
// it is 0 or less.
int32_t GetDumpRequestPollInterval();
void ReadDumpRequestPollInterval();

} // namespace Csi
