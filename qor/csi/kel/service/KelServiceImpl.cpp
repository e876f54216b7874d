// The service object's creation, start and properties.
#include "qor/csi/kel/service/KelServiceImpl.h"

#include "ostra/EnumType.h"
#include "ostra/LogAt.h"
#include "ostra/MoRef.h"
#include "pelion/core/DateTime.h"
#include "qor/common/ManagedObjectMapper.h"
#include "qor/common/QorConfig.h"
#include "qor/common/QorLocker.h"
#include "qor/common/QorLoggers.h"
#include "qor/common/QorLroList.h"
#include "qor/common/QorOstra.h"
#include "qor/common/WorkItem.h"
#include "qor/csi/kel/agentBase/CsiUtil.h"
#include "qor/csi/kel/service/HostAgentAccess.h"
#include "qor/csi/kel/service/KelMoProfiler.h"
#include "qor/csi/kel/service/KelProcessFlags.h"
#include "qor/csi/kel/service/KelVersion.h"

#include <atomic>
#include <climits>
#include <exception>
#include <mutex>

using Pelion::Service::kLogError;
using Pelion::Service::kLogWarning;

namespace {

constexpr const char* kServiceId = "kelService";
// Above the task manager's (2), whose lock the operation scheduler takes inside calls.
constexpr int32_t kServiceLockRank = 4;
constexpr size_t kServiceBucketHint = 10;
constexpr int64_t kDefaultMaxMasterEvents = 1000;
constexpr int64_t kDefaultMaxSlaveEvents = 600;
constexpr int32_t kDefaultDumpPollSeconds = 10;

std::mutex serviceHolderLock;
Pelion::Ref<KelServiceImpl> serviceHolder;
// No login has succeeded yet: no port the browser's login could be checked at.
std::atomic<int32_t> kovdPort{0};
std::atomic<int32_t> dumpRequestPollInterval{kDefaultDumpPollSeconds};

template <typename Container> void PrepareBuckets(Container& container) {
   container.max_load_factor(1.0f);
   container.rehash(kServiceBucketHint);
}

// A negative limit would empty the events for good: it falls back to its default.
void ReadEventLimit(const char* key, int64_t defaultValue, std::atomic<int64_t>& limit) {
   int64_t value = limit.load();
   Csi::UpdateFromConfig(key, defaultValue, 1, value);
   if (value < 0) {
      Ostra::LogAt(Csi::GetKelServiceLogger(), kLogWarning,
                   "[KelService] %1 is negative (%2); using %3", key, value, defaultValue);
      value = defaultValue;
   }
   limit.store(value);
}

} // namespace

namespace Csi {

Pelion::Service::Logger* GetKelServiceLogger() {
   return QorGetModuleLogger("KEL");
}

int32_t GetKovdPort() {
   return kovdPort.load();
}

void SetKovdPort(int32_t port) {
   kovdPort.store(port);
}

int32_t GetDumpRequestPollInterval() {
   return dumpRequestPollInterval.load();
}

void ReadDumpRequestPollInterval() {
   const int64_t seconds =
       QorConfig::GetLong(kDefaultDumpPollSeconds, "kel.dumpRequestPollInterval");
   dumpRequestPollInterval.store(seconds > 0 && seconds <= INT32_MAX ? int32_t(seconds)
                                                                     : kDefaultDumpPollSeconds);
}

bool CreateKelService() {
   GetKelServiceLogger();
   Pelion::Ref<KelServiceImpl> previous;
   {
      std::lock_guard<std::mutex> hold(serviceHolderLock);
      previous.Swap(serviceHolder);
   }
   // Before the new one registers its task manager under the same id.
   if (previous) {
      previous->Retire();
   }
   Pelion::Ref<KelServiceImpl> made(new KelServiceImpl());
   {
      std::lock_guard<std::mutex> hold(serviceHolderLock);
      serviceHolder = made;
   }
   return made->Init();
}

bool StartKelService() {
   Pelion::Ref<KelServiceImpl> service = GetKelServiceImpl();
   return !service || service->Start();
}

Pelion::Ref<KelServiceImpl> GetKelServiceImpl() {
   std::lock_guard<std::mutex> hold(serviceHolderLock);
   return serviceHolder;
}

Pelion::Ref<::KelService> GetKelService() {
   return GetKelServiceImpl().Get();
}

} // namespace Csi

KelServiceImpl::KelServiceImpl()
    : Ostra::PropertyProviderMixin(kServiceId), KelManagedObject(kServiceId, kServiceLockRank),
      taskManager(new KelMoTaskManager()), about(new Tovan::AboutInfo()),
      eventTracker(new QorRuvoEventManager(false)) {
   PrepareBuckets(slaves);
   PrepareBuckets(protectedVms);
   PrepareBuckets(lockedDatastores);
   PrepareBuckets(vmUnprotectRequests);
   ManagedObjectMapper::Register(taskManager.Get());
   QorLroList::SetTaskManager(taskManager.Get());
   ReadEventLimits();
   about->SetName("Zembla Kelvane");
   about->SetFullName("Zembla Kelvane Server");
   about->SetVendor("Zembla, Inc.");
   about->SetVersion(Kel_ProductVersion());
   about->SetBuild(Kel_BuildNumberText());
   about->SetOsType("obnix-x86");
   about->SetProductLineId("qor");
   about->SetApiType("Kelvane");
   about->SetApiVersion("csi.version.version1");
}

KelServiceImpl::~KelServiceImpl() = default;

void KelServiceImpl::Retire() {
   using namespace Csi::Notifications;
   Notification<ClusterStateChange>::RemoveListener(this);
   Notification<DumpStateChange>::RemoveListener(this);
   Notification<Tovan::Event::Event>::RemoveListener(this);
   Notification<ClusterConfigChange>::RemoveListener(this);
   SetMasterListeners(false);
   ManagedObjectMapper::Unregister(taskManager.Get());
   ManagedObjectMapper::Unregister(this);
}

bool KelServiceImpl::Start() {
   QorOstra::SetServiceInstance(this);
   PollDumpRequest();
   return true;
}

void KelServiceImpl::ReadEventLimits() {
   ReadEventLimit("kel.event.maxMasterEvents", kDefaultMaxMasterEvents, maxMasterEvents);
   ReadEventLimit("kel.event.maxSlaveEvents", kDefaultMaxSlaveEvents, maxSlaveEvents);
}

void KelServiceImpl::SetClusterState(int32_t state) {
   auto* type = static_cast<Ostra::EnumType*>(Ostra::GetType<Csi::ClusterInfo::ClusterState>());
   clusterStateName = type->GetName(state);
   clusterState = state;
}

void KelServiceImpl::PollDumpRequest() {
   // A replaced service object stops polling.
   if (Csi::GetKelServiceImpl().Get() != this) {
      return;
   }
   // Whatever a dump throws, the poll goes on: every later request would be lost with it.
   if (Csi::TakeDumpRequest()) {
      try {
         DumpDebugInfo(Pelion::Optional<std::string>());
      } catch (const Pelion::Exception& e) {
         Ostra::LogAt(Csi::GetKelServiceLogger(), kLogError,
                      "[KelService] Failed to write the requested dump: %1", e);
      } catch (const std::exception& e) {
         Ostra::LogAt(Csi::GetKelServiceLogger(), kLogError,
                      "[KelService] Failed to write the requested dump: %1", e.what());
      }
   }
   Pelion::Ref<KelServiceImpl> self(this);
   Csi::ScheduleWorkItem([self] { self->PollDumpRequest(); },
                         uint64_t(Csi::GetDumpRequestPollInterval()) * 1000000u);
}

void KelServiceImpl::GetDebugManager(Pelion::Ref<Ostra::MoRef>& out) {
   out = nullptr;
}

void KelServiceImpl::GetAbout(Pelion::Ref<Tovan::AboutInfo>& out) {
   out = about;
}

void KelServiceImpl::GetServerTime(Pelion::System::DateTime& out) {
   out = Pelion::System::DateTime::UtcNow();
}

void KelServiceImpl::GetSlave(Pelion::Ref<Ostra::DataArray<Csi::SlaveInfo>>& out) {
   QorLocker hold(*this);
   out = new Ostra::DataArray<Csi::SlaveInfo>();
   for (const auto& [hostId, state] : slaves) {
      Pelion::Ref<Csi::SlaveInfo> info(new Csi::SlaveInfo());
      info->SetKey(hostId);
      info->SetState(state);
      out->Append(info.Get());
   }
}

void KelServiceImpl::GetClusterState(std::string& out) {
   QorLocker hold(*this);
   out = clusterStateName;
}

void KelServiceImpl::GetProtectedVm(Pelion::Ref<Ostra::Array<std::string>>& out) {
   QorLocker hold(*this);
   out = new Ostra::Array<std::string>();
   for (const std::string& vm : protectedVms) {
      out->GetElements().push_back(vm);
   }
}

void KelServiceImpl::GetVmUnprotectRequest(Pelion::Ref<Ostra::Array<std::string>>& out) {
   QorLocker hold(*this);
   out = new Ostra::Array<std::string>();
   for (const std::string& vm : vmUnprotectRequests) {
      out->GetElements().push_back(vm);
   }
}

void KelServiceImpl::GetLockedDatastore(
    Pelion::Ref<Ostra::DataArray<Csi::LockedDatastoreInfo>>& out) {
   QorLocker hold(*this);
   out = new Ostra::DataArray<Csi::LockedDatastoreInfo>();
   for (const auto& [path, lockedByCurrentMaster] : lockedDatastores) {
      Pelion::Ref<Csi::LockedDatastoreInfo> info(new Csi::LockedDatastoreInfo());
      info->SetKey(path);
      info->SetLockedByCurrentMaster(lockedByCurrentMaster);
      out->Append(info.Get());
   }
}

void KelServiceImpl::GetEvent(Pelion::Ref<Ostra::DataArray<Tovan::Event::Event>>& out) {
   QorLocker hold(*this);
   out = new Ostra::DataArray<Tovan::Event::Event>();
   for (const Pelion::Ref<Tovan::Event::Event>& event : events) {
      out->Append(event.Get());
   }
}

void KelServiceImpl::GetProfileManager(Pelion::Ref<Ostra::MoRef>& out) {
   out = nullptr;
}

void KelServiceImpl::GetProfiler(Pelion::Ref<Ostra::MoRef>& out) {
   KelMoProfiler* profiler = Csi::GetKelMoProfiler();
   out = profiler == nullptr ? nullptr : profiler->GetMoRef();
}
