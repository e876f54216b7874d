// The storage-failure policy's listeners, its VM and datastore bookkeeping, and the filter of
// what the storage-failure states are told.
#include "qor/csi/kel/policies/LocalVmcpPolicy.h"

#include "pelion/main/Alerts.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/inventory/InventoryManager.h"
#include "qor/csi/kel/policies/DumpLines.h"
#include "qor/csi/kel/policies/PolicyLogger.h"
#include "qor/csi/kel/policies/PolicyUtilities.h"
#include "qor/csi/kel/policies/vmOperations/HaEventPoster.h"
#include "qor/csi/kel/service/HostAgentConnected.h"
#include "qor/csi/notifications/kelNotification/Notification.h"

#include <memory>

namespace Csi::Policies {

namespace {

using Csi::Notifications::ClusterConfigChange;
using Csi::Notifications::CompatListChange;
using Csi::Notifications::DsStateChange;
using Csi::Notifications::HostAgentCnxChange;
using Csi::Notifications::Notification;
using Csi::Notifications::VmStateChange;
using VmOperations::ComponentState;
using VmOperations::ComponentType;
namespace Inventory = Csi::Inventory;

constexpr ComponentType kVmcpStorage = VmOperations::kStorage;
// Serves twice: GetDsAccessState returns it for AllPathsDown_Start, and ProcessVmUpdate requests
// monitoring for states above it. GetStorageState doesn't look for 3, so a datastore that has just
// lost its paths counts as accessible until the timeout is reported.
constexpr int32_t kVmcpApdStart = 3;
constexpr char kVmcpPlyxPrefix[] = "/orfs/volumes/plyx:";
constexpr char kVmcpNotTerminatedEvent[] =
    "com.zembla.brl.HA.VmcpNotTerminateVmWithInaccessibleDatastore";

// Builds a new key object on each call. Lookups with such fresh keys, as in GetStorageState, rely
// on the maps and their sets matching keys by text and not by pointer.
std::shared_ptr<Csi::StringKey> VmcpKey(const std::string& text) {
   return std::make_shared<Csi::StringKey>(text);
}

// An unset response counts as off, like the exact text "disabled"; other text, even an empty one,
// counts as on.
bool IsVmcpResponseOn(const Pelion::Optional<std::string>& response) {
   return response.IsSet() && response.GetValue() != "disabled";
}

// The reference is allocated once and never deleted, so it stays usable by code that runs while
// other statics are being destroyed at exit.
Pelion::Ref<LocalVmcpPolicy>& TheLocalVmcpPolicy() {
   static Pelion::Ref<LocalVmcpPolicy>* instance = new Pelion::Ref<LocalVmcpPolicy>();
   return *instance;
}

} // namespace

LocalVmcpPolicy::LocalVmcpPolicy(Csi::WorkQueue* workQueue,
                                 VmOperations::VmcpOperationRequests* vmOpManager,
                                 ClusterConfigCache* clusterConfigCache)
    : QueueingListener<ClusterConfigChange>(workQueue),
      QueueingListener<HostAgentCnxChange>(workQueue), QueueingListener<DsStateChange>(workQueue),
      QueueingListener<VmStateChange>(workQueue), QueueingListener<CompatListChange>(workQueue),
      workQueue(workQueue), vmOpManager(vmOpManager), clusterConfigCache(clusterConfigCache),
      lock(new QorMutex("LocalVmcpPolicy", 2, false)) {}

LocalVmcpPolicy::~LocalVmcpPolicy() = default;

void LocalVmcpPolicy::Start() {
   Notification<ClusterConfigChange>::AddListener(this);
}

void LocalVmcpPolicy::Stop() {
   Notification<ClusterConfigChange>::RemoveListener(this);
}

void LocalVmcpPolicy::HandleVmReservationResult(
    const Pelion::Ref<Csi::VmReservationResult>& result) {
   vmOpManager->ProcessVmReservationResult(result);
}

bool LocalVmcpPolicy::OnEnable() {
   Pelion::Ref<LocalVmcpPolicy> self(this);
   workQueue->Enqueue(Pelion::Functor<void>([self] { self->ProcessEnable(); }));
   return true;
}

bool LocalVmcpPolicy::OnDisable() {
   Pelion::Ref<LocalVmcpPolicy> self(this);
   workQueue->Enqueue(Pelion::Functor<void>([self] { self->ProcessDisable(); }));
   return true;
}

// The flag is set first because ProcessVmcpConfigChange returns without it. The datastore listener
// is tied to the policy being enabled, not to VMCP being on, so that a datastore recorded as
// failed can still be cleared after the configuration turns VMCP off.
void LocalVmcpPolicy::ProcessEnable() {
   LogAt(kLogVerbose, "%1 Enabling local VMCP policy.", "[LocalVmcpPolicy::ProcessEnable]");
   isPolicyEnabled = true;
   Notification<DsStateChange>::AddListener(this);
   ProcessVmcpConfigChange();
}

void LocalVmcpPolicy::ProcessDisable() {
   LogAt(kLogVerbose, "%1 Disabling local VMCP policy.", "[LocalVmcpPolicy::ProcessDisable]");
   isPolicyEnabled = false;
   // Dropping the provider makes IsVmcpOn false. The next ProcessEnable then sees a change from
   // off to on and runs EnableVmcp again; with the old provider kept, was and now could both be
   // true, and the listeners and the VM walk would be skipped.
   vmcpConfig = nullptr;
   Notification<DsStateChange>::RemoveListener(this);
   DisableVmcp();
}

void LocalVmcpPolicy::ProcessQueuedChanges(const std::vector<Pelion::Ref<ClusterConfigChange>>&) {
   ProcessVmcpConfigChange();
}

bool LocalVmcpPolicy::IsVmcpOn() const {
   return vmcpConfig && vmcpConfig->IsVmcpEnabled();
}

// Acts on a change of the on/off state, not on each notification. Off to on runs EnableVmcp and on
// to off runs DisableVmcp; on to on passes the provider to vmOpManager and stops, without another
// walk of the VMs.
void LocalVmcpPolicy::ProcessVmcpConfigChange() {
   constexpr char tag[] = "[LocalVmcpPolicy::ProcessVmcpConfigChange]";
   if (!isPolicyEnabled) {
      LogAt(kLogInfo, "%1 VMCP is disabled. Skip.", tag);
      return;
   }
   LogAt(kLogInfo, "%1 Updating VMCP cluster configuration", tag);
   const bool was = IsVmcpOn();
   Pelion::Ref<VmcpConfigProviderImpl> provider;
   clusterConfigCache->GetVmcpConfigProvider(provider);
   vmcpConfig = provider.Get();
   if (!vmcpConfig) {
      LogAt(kLogVerbose,
            "%1 VmcpConfigProvider isn't initialized yet. Wait for ClusterConfigChange.", tag);
      return;
   }
   vmOpManager->SetVmcpConfigProvider(vmcpConfig);
   const bool now = vmcpConfig->IsVmcpEnabled();
   if (now == was) {
      return;
   }
   if (now) {
      EnableVmcp();
   } else {
      DisableVmcp();
   }
}

void LocalVmcpPolicy::EnableVmcp() {
   LogAt(kLogInfo, "%1 Initializing VMCP ...", "[LocalVmcpPolicy::EnableVmcp]");
   Notification<HostAgentCnxChange>::AddListener(this);
   Notification<VmStateChange>::AddListener(this);
   Notification<CompatListChange>::AddListener(this);
   InitializeVmcp();
}

// The set of unprotected VMs is emptied because it belongs to the monitoring that ends here; the
// walk in the next InitializeVmcp fills it anew. inaccessibleDs is kept, so the cleared event can
// still be sent for a datastore that recovers later.
void LocalVmcpPolicy::DisableVmcp() {
   Notification<HostAgentCnxChange>::RemoveListener(this);
   Notification<VmStateChange>::RemoveListener(this);
   Notification<CompatListChange>::RemoveListener(this);
   vmOpManager->RequestVmcpMonitoringForAny(kVmcpStorage, VmOperations::kComponentNone);
   unprotectedVms.clear();
   LogAt(kLogInfo, "%1 Stopped monitoring all VMs' components", "[LocalVmcpPolicy::DisableVmcp]");
}

void LocalVmcpPolicy::InitializeVmcp() {
   isConnected = Csi::IsHostAgentConnected();
   if (!isConnected) {
      LogAt(kLogVerbose, "%1 Not connected to kovd. Stop VMCP monitoring for all VMs.",
            "[LocalVmcpPolicy::InitializeVmcp]");
      vmOpManager->RequestVmcpMonitoringForAny(kVmcpStorage, VmOperations::kComponentNone);
      return;
   }
   Inventory::InventoryManager* inventory = Inventory::GetInventoryManager();
   Inventory::InventoryManager::VmList vms;
   inventory->GetVmsOnHost(inventory->GetHostId(), vms);
   for (const Pelion::Ref<Inventory::Vm>& vm : vms) {
      ProcessVmUpdate(vm->localPowerState, vm->id);
   }
}

void LocalVmcpPolicy::ProcessQueuedChanges(
    const std::vector<Pelion::Ref<HostAgentCnxChange>>& changes) {
   if (!isPolicyEnabled || !IsVmcpOn() || changes.empty()) {
      return;
   }
   isConnected = changes.front()->state == HostAgentCnxChange::kConnected;
   if (!isConnected) {
      LogAt(kLogInfo, "%1 Lost connection to the host agent. Stop VMCP monitoring for all VMs.",
            "[LocalVmcpPolicy::Handle(HostAgentCnxNotification)]");
      vmOpManager->RequestVmcpMonitoringForAny(kVmcpStorage, VmOperations::kComponentNone);
   }
}

// Handles changes whose host is empty and skips the others. The change serves as a trigger: the
// power state is read again from the inventory, so ProcessVmUpdate works from the present value
// and not from one that grew old in the queue.
void LocalVmcpPolicy::ProcessQueuedChanges(const std::vector<Pelion::Ref<VmStateChange>>& changes) {
   if (!isPolicyEnabled || !IsVmcpOn()) {
      return;
   }
   if (!isConnected) {
      LogAt(kLogInfo, "%1 Disconnected from kovd. Skip processing changes.",
            "[LocalVmcpPolicy::ProcessElements(VmStateChange)]");
      return;
   }
   Inventory::InventoryManager* inventory = Inventory::GetInventoryManager();
   for (const Pelion::Ref<VmStateChange>& change : changes) {
      if (!change->host.empty()) {
         continue;
      }
      Pelion::Optional<int32_t> localPower;
      if (!inventory->GetVmLocalPowerState(change->id, localPower)) {
         StopMonitoring(change->id);
         continue;
      }
      if (change->pwrState.IsSet() || change->datastoresInUse) {
         ProcessVmUpdate(localPower, change->id);
      }
   }
}

void LocalVmcpPolicy::ProcessQueuedChanges(const std::vector<Pelion::Ref<CompatListChange>>&) {
   if (unprotectedVms.empty() || !isPolicyEnabled || !IsVmcpOn()) {
      return;
   }
   std::unordered_set<std::string> taken;
   // Swapped out before the loop, because ProcessVmUpdate inserts into and erases from
   // unprotectedVms, which could invalidate an iteration over the set itself. A VM that the
   // dictionary still doesn't know is put back for the next change.
   taken.swap(unprotectedVms);
   Inventory::InventoryManager* inventory = Inventory::GetInventoryManager();
   for (const std::string& vmId : taken) {
      Pelion::Optional<int32_t> localPower;
      if (inventory->GetVmLocalPowerState(vmId, localPower)) {
         ProcessVmUpdate(localPower, vmId);
      } else {
         RemoveVmConfig(vmId);
         vmOpManager->RequestVmcpMonitoring(vmId, kVmcpStorage, VmOperations::kComponentNone);
      }
   }
}

void LocalVmcpPolicy::StopMonitoring(const std::string& vmId) {
   RemoveVmConfig(vmId);
   vmOpManager->RequestVmcpMonitoring(vmId, kVmcpStorage, VmOperations::kComponentNone);
   // Without this a VM that was powered off or removed would be tried again at the next
   // CompatListChange.
   unprotectedVms.erase(vmId);
}

// Decides from power state and protection whether a VM is watched. Unknown power leaves things as
// they are, since it proves neither on nor off; unset or not powered on stops monitoring; powered
// on but missing from the dictionary parks the VM in unprotectedVms. The rest get fresh datastore
// records and a check of their storage.
void LocalVmcpPolicy::ProcessVmUpdate(const Pelion::Optional<int32_t>& localPowerState,
                                      const std::string& vmId) {
   constexpr char tag[] = "[LocalVmcpPolicy::ProcessVmUpdate]";
   if (localPowerState.IsSet() && localPowerState.GetValue() == Inventory::kPowerUnknown) {
      return;
   }
   if (!localPowerState.IsSet() || localPowerState.GetValue() != Inventory::kPoweredOn) {
      StopMonitoring(vmId);
      return;
   }
   if (!Inventory::GetInventoryManager()->DoesVmExistInDictionary(vmId)) {
      LogAt(kLogVerbose, "%1 VM %2 is not desired protected. Disable VMCP monitoring", tag, vmId);
      unprotectedVms.insert(vmId);
      RemoveVmConfig(vmId);
      vmOpManager->RequestVmcpMonitoring(vmId, kVmcpStorage, VmOperations::kComponentNone);
      return;
   }
   if (unprotectedVms.erase(vmId) != 0) {
      LogAt(kLogVerbose, "%1 VM %2 is desired protected. Remove from _unprotectedVms", tag, vmId);
   }
   // AddVmConfig returns early when the VM already has datastores recorded, so the old records
   // must go first; otherwise a VM that moved from one datastore to another would stay listed
   // under the old one.
   RemoveVmConfig(vmId);
   AddVmConfig(vmId);
   ComponentStates states;
   GetStorageState(vmId, states);
   // The last element of the ordered set decides: at 3 or lower there is no failure to pass on and
   // no request is made. The empty set of a VM without recorded datastores has to be ruled out
   // before rbegin is dereferenced.
   if (!states.empty() && *states.rbegin() > kVmcpApdStart) {
      RequestVmcpMonitoring(vmId, kVmcpStorage, states);
   }
}

// Records the VM's datastores in both directions: vmDatastores answers which datastores a VM uses,
// datastoreVms which VMs a datastore change touches. The two must be changed together. A VM
// without datastores in use leaves no record.
void LocalVmcpPolicy::AddVmConfig(const std::string& vmId) {
   Pelion::Ref<Inventory::Vm> vm;
   if (!Inventory::GetInventoryManager()->GetLocalVm(vmId, vm)) {
      LogAt(kLogWarning, "VM %1 is no longer in the inventory", vmId);
      return;
   }
   if (!vm->datastoresInUse || vm->datastoresInUse->empty()) {
      return;
   }
   const std::shared_ptr<Csi::StringKey> vmKey = VmcpKey(vmId);
   const std::shared_ptr<KeyMap::Set> existing = vmDatastores.Find(vmKey);
   if (existing && !existing->empty()) {
      return;
   }
   for (const auto& [datastore, noDisks] : *vm->datastoresInUse) {
      if (!datastore) {
         continue;
      }
      LogAt(kLogVerbose, "%1 Adding DS %2 for VM %3", "[LocalVmcpPolicy::AddVmConfig]",
            datastore->GetText(), vmId);
      const std::shared_ptr<Csi::StringKey> dsKey = VmcpKey(datastore->GetText());
      vmDatastores.Insert(vmKey, dsKey);
      datastoreVms.Insert(dsKey, vmKey);
   }
}

// The VM's own set names the entries to take out of datastoreVms; if they stayed, a later
// datastore change would still reach the VM. A VM with no record returns quietly, so callers
// needn't test first.
void LocalVmcpPolicy::RemoveVmConfig(const std::string& vmId) {
   const std::shared_ptr<Csi::StringKey> vmKey = VmcpKey(vmId);
   const std::shared_ptr<KeyMap::Set> datastores = vmDatastores.Find(vmKey);
   if (!datastores) {
      return;
   }
   for (const std::shared_ptr<Csi::StringKey>& datastore : *datastores) {
      datastoreVms.Remove(datastore, vmKey);
   }
   vmDatastores.Erase(vmKey);
   LogAt(kLogVerbose, "%1 Removed VM %2", "[LocalVmcpPolicy::RemoveVmConfig]", vmId);
}

// Combines the VM's datastores into a set of states. Example: with one datastore in
// AllPathsDown_Timeout, one in PermanentDeviceLoss and one accessible, the result holds both
// failures and not kStorageAccessible, which is added when neither failure is found. A VM with no
// recorded datastores gets an empty set, which means unknown rather than accessible.
void LocalVmcpPolicy::GetStorageState(const std::string& vmId, ComponentStates& states) {
   states.clear();
   const std::shared_ptr<KeyMap::Set> datastores = vmDatastores.Find(VmcpKey(vmId));
   if (!datastores || datastores->empty()) {
      LogAt(kLogWarning, "%1 VM %2 has no datastores in use", "[LocalVmcpPolicy::GetStorageState]",
            vmId);
      return;
   }
   Inventory::InventoryManager::DatastoreList local;
   Inventory::GetInventoryManager()->GetLocalDatastores(local);
   bool pdl = false;
   bool apdTimeout = false;
   for (const Pelion::Ref<Inventory::Datastore>& datastore : local) {
      if (datastores->count(VmcpKey(datastore->kovdMoId)) == 0) {
         continue;
      }
      const int32_t state = GetDsAccessState(*datastore);
      pdl = pdl || state == VmOperations::kPermanentDeviceLoss;
      apdTimeout = apdTimeout || state == VmOperations::kApdTimeout;
   }
   if (pdl) {
      states.insert(VmOperations::kPermanentDeviceLoss);
   }
   if (apdTimeout) {
      states.insert(VmOperations::kApdTimeout);
   }
   if (!pdl && !apdTimeout) {
      states.insert(VmOperations::kStorageAccessible);
   }
}

// Maps one datastore to a state, with the tests in order of precedence: type, then this host among
// the accessible hosts, then the reason text. A reason left over from an earlier failure therefore
// has no effect once the host is listed again. Missing or unknown reasons are logged and read as
// accessible, so they don't start a reaction against VMs.
int32_t LocalVmcpPolicy::GetDsAccessState(const Inventory::Datastore& datastore) {
   constexpr char tag[] = "[LocalVmcpPolicy::GetDsAccessState]";
   if (datastore.type == Inventory::Plyx) {
      LogAt(kLogVerbose,
            "%1 VMCP is not supported for PLYX datastore %2. Consider it as accessible.", tag,
            datastore.path);
      return VmOperations::kStorageAccessible;
   }
   if (datastore.accessibleHosts.count(Inventory::GetInventoryManager()->GetHostId()) != 0) {
      return VmOperations::kStorageAccessible;
   }
   if (datastore.inaccessibleReason.IsSet()) {
      const std::string& reason = datastore.inaccessibleReason.GetValue();
      if (reason == "AllPathsDown_Start") {
         return kVmcpApdStart;
      }
      if (reason == "AllPathsDown_Timeout") {
         return VmOperations::kApdTimeout;
      }
      if (reason == "PermanentDeviceLoss") {
         return VmOperations::kPermanentDeviceLoss;
      }
      LogAt(kLogError, "%1 DS %2 is inaccessible with invalid reason %3. Treat it as OK.", tag,
            datastore.path, reason);
      return VmOperations::kStorageAccessible;
   }
   LogAt(kLogError, "%1 DS %2 has no inaccessible reason. Treat it as OK.", tag, datastore.path);
   Pelion::Service::RaiseAlert("false", "qor/csi/kel/policies/localVmcpPolicy", 476);
   return VmOperations::kStorageAccessible;
}

void LocalVmcpPolicy::RequestVmcpMonitoring(const std::string& vmId, ComponentType type,
                                            const ComponentStates& states) {
   for (const ComponentState state : states) {
      LogAt(kLogVerbose, "%1 Request monitoring for VM %2 with state %3.",
            "[LocalVmcpPolicy::RequestVmcpMonitoring]", vmId, int32_t(state));
      RequestVmcpMonitoringInt(vmId, type, state);
   }
}

// Filters what reaches the state machine. A state that isn't a failure passes straight through, so
// a recovery gets there whatever the settings are. A failure passes when its reaction is enabled
// for the VM; otherwise it is dropped here.
void LocalVmcpPolicy::RequestVmcpMonitoringInt(const std::string& vmId, ComponentType type,
                                               ComponentState state) {
   constexpr char tag[] = "[LocalVmcpPolicy::RequestVmcpMonitoringInt]";
   const bool failure =
       state == VmOperations::kApdTimeout || state == VmOperations::kPermanentDeviceLoss;
   if (!failure) {
      vmOpManager->RequestVmcpMonitoring(vmId, type, state);
      return;
   }
   Pelion::Ref<Tovan::Cluster::VmComponentProtectionSettings> settings;
   // With a null vmcpConfig the settings stay empty and the method returns below, so the later
   // uses of the provider need no test of their own.
   if (vmcpConfig) {
      vmcpConfig->GetVmcpSettings(vmId, settings);
   }
   if (!settings) {
      // Without settings no response is configured; the state machine could not read one.
      LogAt(kLogError, "%1 No VMCP settings for VM %2. Ignore the failure.", tag, vmId);
      return;
   }
   // The configured response decides whether the detected-failure event is posted; the reaction is
   // decided separately below. A VM can therefore get the detected event and then the
   // not-terminated one, when its response isn't "disabled" but the reaction isn't enabled.
   const char* failureType = nullptr;
   if (state == VmOperations::kApdTimeout &&
       IsVmcpResponseOn(settings->GetVmStorageProtectionForAPD())) {
      failureType = "apdTimeout";
   } else if (state == VmOperations::kPermanentDeviceLoss &&
              IsVmcpResponseOn(settings->GetVmStorageProtectionForPDL())) {
      failureType = "pdl";
   }
   if (failureType != nullptr) {
      VmOperations::PostVmHaEvent(vmId, "com.zembla.brl.HA.VmcpStorageFailureDetectedForVm",
                                  "warning", "failureType", failureType);
   }
   if (state == VmOperations::kPermanentDeviceLoss &&
       !vmcpConfig->IsPDLTerminateEnabled(vmId, *settings)) {
      LogAt(kLogInfo, "%1 PDL reaction is disabled for VM %2. Ignore the failure.", tag, vmId);
      VmOperations::PostVmHaEvent(vmId, kVmcpNotTerminatedEvent, "warning", "reason",
                                  "terminateNotEnabled");
      return;
   }
   if (state == VmOperations::kApdTimeout && !vmcpConfig->IsAPDActionEnabled(vmId, *settings)) {
      LogAt(kLogInfo, "%1 Both APD terminate and reset are disabled for VM %2. Ignore the failure.",
            tag, vmId);
      VmOperations::PostVmHaEvent(vmId, kVmcpNotTerminatedEvent, "warning", "reason",
                                  "terminateNotEnabled");
      return;
   }
   vmOpManager->RequestVmcpMonitoring(vmId, type, state);
}

// Takes added or updated datastores with an empty host whose change says something about access,
// through either the flag or a reason. The test of kovdMoId is a precondition of
// ProcessDsAccessUpdate, which reads the value without testing it.
void LocalVmcpPolicy::ProcessQueuedChanges(const std::vector<Pelion::Ref<DsStateChange>>& changes) {
   for (const Pelion::Ref<DsStateChange>& change : changes) {
      const bool added = change->changeType == Csi::Notifications::Added ||
                         change->changeType == Csi::Notifications::Updated;
      const bool reported =
          Csi::IsFlagSet(change->accessible) || change->inaccessibleReason.IsSet();
      if (change->host.empty() && added && reported && change->kovdMoId.IsSet()) {
         ProcessDsAccessUpdate(*change);
      }
   }
}

void LocalVmcpPolicy::ProcessDsAccessUpdate(const DsStateChange& change) {
   constexpr char tag[] = "[LocalVmcpPolicy::ProcessDsAccessUpdate(DsStateChange)]";
   const bool ok = change.accessible == Csi::kFlagTrue || !change.inaccessibleReason.HasValue();
   const std::string& key = change.kovdMoId.GetValue();
   // Done before the IsVmcpOn test, so a recovery is announced and its entry removed even after
   // VMCP was turned off. The entry also keeps the event from repeating: a second ok change for
   // the same datastore finds nothing recorded.
   if (ok && inaccessibleDs.count(key) != 0) {
      Utilities::SendDatastoreFailureClearedEventToBRL(key, change.path);
      LogAt(kLogVerbose, "%1 Remove inaccessible datastore %2 from _inaccessibleDs.", tag, key);
      inaccessibleDs.erase(key);
   }
   if (!IsVmcpOn()) {
      return;
   }
   if (!ok) {
      LogAt(kLogVerbose, "%1 Add inaccessible datastore %2 to _inaccessibleDs.", tag, key);
      inaccessibleDs.insert(key);
   }
   Pelion::Ref<Inventory::Datastore> known;
   // Passing kStorageAccessible doesn't claim that the datastore works: the overload below then
   // derives the VM states from the inventory. A failed datastore that the inventory can't find
   // has nothing to derive from, so kApdTimeout is passed to be applied directly.
   if (ok || change.path.rfind(kVmcpPlyxPrefix, 0) == 0 ||
       Inventory::GetInventoryManager()->GetDatastore(change.path, known)) {
      ProcessDsAccessUpdate(key, VmOperations::kStorageAccessible);
   } else {
      ProcessDsAccessUpdate(key, VmOperations::kApdTimeout);
   }
}

// Passes a datastore change on to the VMs recorded for it. States from kApdTimeout up are applied
// directly; for a lower one the VM's set is derived again, because another of its datastores may
// still be failed. Example: a VM uses two datastores, both in PermanentDeviceLoss, and one
// recovers; the VM keeps kPermanentDeviceLoss because of the other.
void LocalVmcpPolicy::ProcessDsAccessUpdate(const std::string& datastoreId, ComponentState state) {
   const std::shared_ptr<KeyMap::Set> vms = datastoreVms.Find(VmcpKey(datastoreId));
   if (!vms) {
      LogAt(kLogVerbose, "%1 Datastore %2 has no affected VMs",
            "[LocalVmcpPolicy::ProcessDsAccessUpdate]", datastoreId);
      return;
   }
   std::vector<std::string> gone;
   Inventory::InventoryManager* inventory = Inventory::GetInventoryManager();
   for (const std::shared_ptr<Csi::StringKey>& vmKey : *vms) {
      const std::string& vmId = vmKey->GetText();
      Pelion::Ref<Inventory::Vm> vm;
      if (!inventory->GetLocalVm(vmId, vm)) {
         LogAt(kLogWarning, "%1 VM %2 is no longer in the inventory. Disable VMCP monitoring",
               "[LocalVmcpPolicy::ProcessDsAccessUpdate]", vmId);
         // RemoveVmConfig takes entries out of datastoreVms, whose set may be the one being walked
         // here, so the removal waits until the loop has ended.
         gone.push_back(vmId);
         vmOpManager->RequestVmcpMonitoring(vmId, kVmcpStorage, VmOperations::kComponentNone);
         continue;
      }
      ComponentStates states;
      if (state >= VmOperations::kApdTimeout) {
         states.insert(state);
      } else {
         GetStorageState(vmId, states);
      }
      RequestVmcpMonitoring(vmId, kVmcpStorage, states);
   }
   for (const std::string& vmId : gone) {
      RemoveVmConfig(vmId);
   }
}

void LocalVmcpPolicy::Dump(const Csi::Notifications::DumpStateChange& request, int32_t indent) {
   QorLocker hold(*lock);
   Pelion::Writer& writer = *request.writer;
   WriteDumpLine(writer, indent, "LocalVmcpPolicy", "(object)");
   WriteDumpLine(writer, indent + 4, "_vmOpManager", DumpAddress(vmOpManager.Get()));
   WriteDumpLine(writer, indent + 4, "_isPolicyEnabled", isPolicyEnabled ? "true" : "false");
   WriteDumpLine(writer, indent + 4, "_isConnected", isConnected ? "true" : "false");
   // A dump for another reason than a user's request stops after the flags, without the work
   // queue, the listener bases and the configuration cache.
   if (request.reason != Csi::Notifications::DumpStateChange::kReasonUser) {
      return;
   }
   WriteDumpLine(writer, indent + 4, "_workQueue", DumpAddress(workQueue.Get()));
   workQueue->Dump(writer, indent + 8);
   WriteDumpLine(writer, indent + 4, "base class", "QueueingListener<ClusterConfigChange>");
   QueueingListener<ClusterConfigChange>::Dump(writer, indent + 8);
   WriteDumpLine(writer, indent + 4, "base class", "QueueingListener<DsStateChange>");
   QueueingListener<DsStateChange>::Dump(writer, indent + 8);
   WriteDumpLine(writer, indent + 4, "base class", "QueueingListener<HostAgentCnxChange>");
   QueueingListener<HostAgentCnxChange>::Dump(writer, indent + 8);
   WriteDumpLine(writer, indent + 4, "base class", "QueueingListener<VmStateChange>");
   QueueingListener<VmStateChange>::Dump(writer, indent + 8);
   WriteDumpLine(writer, indent + 4, "base class", "Policy");
   Policy::Dump(request, indent + 8);
   WriteDumpLine(writer, indent + 4, "_clusterConfigCache", DumpAddress(clusterConfigCache.Get()));
   if (clusterConfigCache) {
      clusterConfigCache->Dump(writer, indent + 8);
   }
}

// Also makes the new policy the one that GetLocalVmcpPolicy returns, in place of an earlier one,
// which lives on while others hold references to it.
Pelion::Ref<LocalVmcpPolicy>
LocalVmcpPolicy::Create(Csi::WorkQueue* workQueue, VmOperations::VmcpOperationRequests* vmOpManager,
                        ClusterConfigCache* clusterConfigCache) {
   Pelion::Ref<LocalVmcpPolicy> made =
       new LocalVmcpPolicy(workQueue, vmOpManager, clusterConfigCache);
   TheLocalVmcpPolicy() = made;
   return made;
}

// Gives back a default-built reference until Create has run, so an early caller has to be ready
// for an empty one.
Pelion::Ref<LocalVmcpPolicy> GetLocalVmcpPolicy() {
   return TheLocalVmcpPolicy();
}

} // namespace Csi::Policies
