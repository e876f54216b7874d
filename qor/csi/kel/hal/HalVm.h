// The agent's one proxy for all VMs of the local host agent: their filter and property cache,
// the updates handed on to the inventory's VM monitor, and the VM operations.
#pragma once

#include "gen/tovan/ManagedEntity/Status.h"
#include "gen/tovan/VirtualMachine.h"
#include "gen/tovan/vm/ConfigInfo.h"
#include "gen/tovan/vm/ConfigSpec.h"
#include "gen/tovan/vm/GuestInfo.h"
#include "gen/tovan/vm/GuestInfo/ToolsStatus.h"
#include "gen/tovan/vm/RuntimeInfo.h"
#include "gen/tovan/vm/StorageInfo.h"
#include "gen/tovan/vm/Summary.h"
#include "ostra/FieldStorage.h"
#include "ostra/MoRef.h"
#include "ostra/property/PropertyPathSchema.h"
#include "ostra/propertyCache/PropertyCache.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Optional.h"
#include "pelion/core/Ref.h"
#include "qor/csi/kel/hal/HalMonitor.h"
#include "qor/csi/kel/hal/KelHalPropertyListener.h"

#include <cstdint>
#include <string>

// The VM property paths the proxy watches, and those the inventory's VM monitor tells apart;
// made once, each checked against the VM type.
struct HalVmPaths {
   using Path = Ostra::PropertyPathSchema<Tovan::VirtualMachine>;
   const Path runtime{"runtime"};
   const Path config{"config"};
   const Path capability{"capability"};
   const Path guestHeartbeatStatus{"guestHeartbeatStatus"};
   const Path perDatastoreUsage{"storage.perDatastoreUsage"};
   const Path guest{"guest"};
   const Path appHeartbeatStatus{"guest.appHeartbeatStatus"};
   const Path toolsStatus{"guest.toolsStatus"};
   const Path onlineStandby{"runtime.onlineStandby"};
   const Path appState{"guest.appState"};
   const Path guestKernelCrashed{"guest.guestKernelCrashed"};
   const Path cpuAllocation{"config.cpuAllocation"};
   const Path memoryAllocation{"config.memoryAllocation"};
};

// VMs are named by their managed-object id. Operations other than GetCachedConfig ask the host
// agent each time: HostNotReachable without a connection, HostCommunication when no stub can
// be made, and the host agent's own faults pass to the caller. The listener operations run on
// the listener loop's thread, the others on their callers' threads at the same time.
class HalVm : public Pelion::ObjectImpl, public virtual KelHalPropertyListener {
public:
   // The cache starts in its coarse conversion mode.
   HalVm();
   // For tests: the cache the updates are applied to.
   explicit HalVm(Pelion::Ref<Ostra::PropertyCache> cache);

   // The instance of the last creation of the Hal objects (null before).
   static Pelion::Ref<HalVm> GetInstance();
   // Where every batch goes, whole: the inventory's VM monitor (null: nobody).
   static void SetMonitor(Pelion::Ref<Csi::HalMonitor> monitor);
   static const HalVmPaths& Paths();

   // From the cache: `out` unchanged when it holds no "config" for the VM;
   // TypeMismatchException when it holds something else.
   virtual void GetCachedConfig(const std::string& vmId, Pelion::Ref<Tovan::Vm::ConfigInfo>& out);
   virtual void GetConfig(const std::string& vmId, Pelion::Ref<Tovan::Vm::ConfigInfo>& out);
   // The host's memory overhead for `config` (may be null), when the host's capability allows
   // asking; a fault of the host agent is logged and leaves `overhead` untouched.
   virtual void QueryOverhead(Tovan::Vm::ConfigInfo* config, Pelion::Optional<int64_t>& overhead);
   virtual void GetRuntime(const std::string& vmId, Pelion::Ref<Tovan::Vm::RuntimeInfo>& out);
   virtual void GetStorage(const std::string& vmId, Pelion::Ref<Tovan::Vm::StorageInfo>& out);
   virtual void GetSummary(const std::string& vmId, Pelion::Ref<Tovan::Vm::Summary>& out);
   // Sets only what the negotiated API version offers; without a guest record only the
   // heartbeat.
   virtual void GetGuestState(const std::string& vmId, Tovan::ManagedEntity::Status& heartbeat,
                              Pelion::Optional<std::string>& appHeartbeat,
                              Pelion::Optional<Tovan::Vm::GuestInfo::ToolsStatus>& toolsStatus,
                              Pelion::Optional<std::string>& appState,
                              Ostra::OptionalBool& kernelCrashed);
   virtual void AnswerQuestion(const std::string& vmId, const std::string& questionId,
                               const std::string& answerChoice);
   // The asynchronous ones hand back the host agent's task for the caller to follow; their
   // arguments suit binding into a deferred call.
   virtual void PowerOnAsync(const std::string& vmId, Pelion::Ref<Ostra::MoRef>& task);
   virtual void ReconfigureAsync(const std::string& vmId,
                                 const Pelion::Ref<Tovan::Vm::ConfigSpec>& spec,
                                 Pelion::Ref<Ostra::MoRef>& task);
   virtual void PowerOffAsync(const std::string& vmId, Pelion::Ref<Ostra::MoRef>& task);
   virtual void Terminate(const std::string& vmId);
   virtual void CreateScreenshotAsync(const std::string& vmId, Pelion::Ref<Ostra::MoRef>& task);
   virtual void ResetAsync(const std::string& vmId, Pelion::Ref<Ostra::MoRef>& task);
   virtual void ShutdownGuest(const std::string& vmId);
   // A guest shutdown is no task: `task` is always left empty.
   virtual void ShutdownGuestAsync(const std::string& vmId, Pelion::Ref<Ostra::MoRef>& task);
   virtual void Reload(const std::string& vmId);

   // Every batch reaches the monitor as received; the cache never sees the per-datastore
   // storage usage.
   void ProcessUpdates(Pelion::Ref<Ostra::DataArray<Ostra::Core::PropertyCollector::ObjectUpdate>>
                           objectSet) override;
   // HostCommunication without the VM folder.
   void GetFilterSpec(Pelion::Ref<Ostra::Core::PropertyCollector::FilterSpec>& out) override;
   // Read from the configuration on every call.
   bool WantsPartialUpdates() override;

protected:
   ~HalVm() override = default;

private:
   static void GetVmStub(const std::string& vmId, Pelion::Ref<Tovan::VirtualMachine>& out);

   const Pelion::Ref<Ostra::PropertyCache> cache;
};
