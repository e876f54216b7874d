// The cluster manager's construction, factory, initialisation, start and small accessors.
#include "qor/csi/kel/cluster/ClusterManagerImpl.h"

#include "gen/csi/QorRuvoVmMetadata.h"
#include "gen/tovan/cluster/KessaConfigInfo.h"
#include "pelion/core/Clock.h"
#include "pelion/core/Exception.h"
#include "pelion/core/SystemError.h"
#include "qor/common/QorConfig.h"
#include "qor/common/QorDirectories.h"
#include "qor/common/QorLocker.h"
#include "qor/common/QorXml.h"
#include "qor/common/WorkItem.h"
#include "qor/csi/kel/agentBase/AgentLoop.h"
#include "qor/csi/kel/cluster/ClusterFileIO.h"
#include "qor/csi/kel/cluster/ClusterInventory.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"
#include "qor/csi/kel/cluster/ClusterManagerEventOwner.h"
#include "qor/csi/kel/cluster/DatastoreLockMessages.h"
#include "qor/csi/kel/cluster/KvStoreMessages.h"
#include "qor/csi/kel/cluster/MasterSlaveMessages.h"
#include "qor/csi/kel/cluster/ProtectionChangeMessages.h"
#include "qor/csi/kel/cluster/ReadHeartbeatMessages.h"
#include "qor/csi/kel/cluster/VmMetadataUtils.h"
#include "qor/csi/kel/service/EventManager.h"

#include <sys/prctl.h>

#include <cerrno>

namespace Csi::Cluster {

using Pelion::Service::kLogError;
using Pelion::Service::kLogInfo;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;

namespace {

// The host kernel's set-file-system-timeout operation.
constexpr int kPrctlSetFssTimeout = 4097;

// The message types the cluster manager reads, in the order they are registered.
constexpr uint32_t kReadTypes[] = {
    KEL_SM_SLAVE_MSG,           KEL_SM_HEARTBEAT_REPLY_MSG,   KEL_MS_HEARTBEAT_MSG,
    KEL_TIMESTAMP_MSG,          KEL_MS_SLAVE_CONFIRM_MSG,     KEL_PING_MSG,
    KEL_PING_REPLY_MSG,         kDatastoreReleasedMsgType,    kAcquireDatastoreMsgType,
    kAcquireDatastoreReplyType, kProtectionChangeMsgType,     kProtectionChangeReplyType,
    kLostLockMsgType,           kReadHeartbeatMsgType,        kReadHeartbeatReplyType,
    KEL_MS_KVSTORE_PROPOSAL,    KEL_SM_KVSTORE_PROPOSAL_REPLY};

// The static is created on first use and holds a counted reference, so the manager stays alive
// after CreateClusterManager() drops its local one.
Pelion::Ref<ClusterManagerImpl>& ImplHolder() {
   static Pelion::Ref<ClusterManagerImpl> holder;
   return holder;
}

// ElectionStateName() indexes this with the numeric state, so the order has to match the election
// state values.
const char* const kElectionStateNames[] = {
    "Uninitialized", "Startup", "ChoseMaster", "SlaveConnecting", "Slave", "Candidate", "Master"};

// Whether an object read at start belongs to the host list's cluster; the warning otherwise.
bool KeepAtStart(bool ok, const std::string& objectDomain, const std::string& domain,
                 const char* mismatch) {
   // No warning here: a failed read is not a mismatch, and the caller reports the I/O error
   // itself.
   if (!ok) {
      return false;
   }
   if (objectDomain == domain) {
      return true;
   }
   // `mismatch` is a format string: %1 becomes the tag, %2 the object's fault domain and %3 the
   // host list's.
   LogAt(kLogWarning, mismatch, "[ClusterManagerImpl::Initialize]", objectDomain, domain);
   return false;
}

} // namespace

// The table has seven names, so 6 gives "Master" and 7 or more gives "Unknown" instead of reading
// past the end.
const char* ElectionStateName(uint32_t state) {
   return state < std::size(kElectionStateNames) ? kElectionStateNames[state] : "Unknown";
}

// Folds the election's states into four numbers. Everything that is not uninitialized, slave or
// master, including a value this switch does not know, counts as 1.
uint32_t ClusterStateOf(uint32_t electionState) {
   switch (electionState) {
   case kUninitialized:
      return 0;
   case kSlave:
      return 2;
   case kMaster:
      return 3;
   default:
      return 1;
   }
}

// Sets up locks, queues and the ping handler, but starts nothing: the stores are read in
// Initialize() and the queues start in StartQueues().
ClusterManagerImpl::ClusterManagerImpl(const ClusterManagerParts& parts)
    : parts(parts), poweredOnVmsVersion(Pelion::System::GetMonotonicTime()),
      publishedPoweredOnVmsVersion(poweredOnVmsVersion),
      lastStateLog(Pelion::System::GetMonotonicTime()),
      configApplyLock(new QorMutex("configApplyLock", 9, false)),
      changeListLock(new QorMutex("changeListLock", 0, false)),
      hostlistLock(new QorMutex("hostlistLock", 4, false)),
      listenLock(new QorMutex("listenLock", 2, false)),
      badIPLock(new QorMutex("badIPLock", 0, false)),
      clusterLock(new QorMutex("clusterLock", 5, false)),
      kvStoreLock(new QorMutex("kvStoreLock", 6, false)),
      kvQuorumStoreLock(new QorMutex("kvQuorumStoreLock", 5, false)) {
   pingReplyTarget->manager = this;
   // The handler captures the shared target and not the manager, so a reply arriving after the
   // manager is gone still has something valid to look at.
   pingReplyHandler = [target = pingReplyTarget](HostPinger* pinger, const std::string& id,
                                                 const std::string& address, uint64_t value) {
      // Shared, so several replies can run at once; the destructor takes the same lock exclusively
      // and thereby waits for them.
      std::shared_lock hold(target->lock);
      if (target->manager != nullptr) {
         target->manager->PingReply(pinger, id, address, value);
      }
   };
   _ioWorkQueue =
       new Csi::WorkQueue("IoWorkQueue", int32_t(QorConfig::GetLong(20, "kel.ioThreads")));
   _ioRetryWorkQueue =
       new Csi::WorkQueue("IoRetryWorkQueue", int32_t(QorConfig::GetLong(5, "kel.ioRetryThreads")));
   // One thread, so membership tasks run one after another and listeners see list changes in the
   // order they were queued.
   membershipChangeQueue = new Csi::WorkQueue("MembershipChangeNotificationQueue", 1);
   publishedPoweredOnVmsVersion = poweredOnVmsVersion;
}

ClusterManagerImpl::~ClusterManagerImpl() {
   // Waits for replies in progress, then clears the pointer so later ones do nothing. The lock is
   // released at the end of this body, before any member is destroyed, so no reply can be using a
   // member by then.
   std::unique_lock hold(pingReplyTarget->lock);
   pingReplyTarget->manager = nullptr;
}

// The order matters. The holder behind GetClusterManagerImpl() is filled before Initialize(), so
// code called from there can already find the manager. The general holder and the listeners follow
// afterwards, so notifications reach a manager whose lists and stores are loaded. Start() is a
// separate step left to the caller.
bool CreateClusterManager(const ClusterManagerParts& parts) {
   Pelion::Ref<ClusterManagerImpl> manager = new ClusterManagerImpl(parts);
   ImplHolder() = manager;
   manager->Initialize();
   ClusterManagerHolder() = manager.Get();
   ClusterManagerImpl::DsNotification::AddListener(manager.Get());
   ClusterManagerImpl::VmNotification::AddListener(manager.Get());
   ClusterManagerImpl::DumpNotification::AddListener(manager.Get());
   ClusterManagerImpl::ConfigNotification::AddListener(manager.Get());
   ClusterManagerImpl::HostAgentNotification::AddListener(manager.Get());
   RegisterClusterManagerWithEvents();
   return true;
}

Pelion::Ref<ClusterManagerImpl> GetClusterManagerImpl() {
   return ImplHolder();
}

// Builds the state in order of dependence: settings, persistence, the host list, the election,
// then the three cluster objects, which are kept only if they match the host list's fault domain.
// Handlers are registered along the way, but messages, election and queues do not start until
// Start().
void ClusterManagerImpl::Initialize() {
   static const char* const kTag = "[ClusterManagerImpl::Initialize]";
   settings.Read();
   slaveSettings.Read();
   MsgLib::Init(settings.useSsl);

   // Zero leaves the kernel's file system timeout as it is.
   if (settings.maxFileOpWaitTime != 0) {
      uint64_t value = uint64_t(settings.maxFileOpWaitTime);
      // The operation receives the address of `value`, not the number itself, so the variable has
      // to live across the call.
      if (prctl(kPrctlSetFssTimeout, reinterpret_cast<uint64_t>(&value), 0, 0, 0) == 0) {
         // EINVAL is passed over without a log line below, because prctl returns it for an
         // operation the running kernel does not know.
         LogAt(kLogVerbose, "%1 Set file system timeout to %2", kTag, settings.maxFileOpWaitTime);
      } else if (errno != EINVAL) {
         LogAt(kLogWarning, "%1 UW_PRCTL_SET_FSS_TIMEOUT failed with error %2", kTag,
               Pelion::System::GetErrorText(errno));
      }
   }

   // A file I/O object that is already installed is kept; a new one is made only when there is
   // none.
   if (!GetClusterFileIO()) {
      SetClusterFileIO(Pelion::Ref<ClusterFileIO>(new ClusterFileIO()).Get());
   }
   // Has to exist before ReadHostFile(), which fetches the file through it.
   persistence = new ClusterPersistence(*this, uint32_t(settings.fetchPersistentDataTimeoutS));
   persistence->Init();

   bool found = false;
   uint32_t ioError = 0;
   ReadHostFile("hostlist", found, ioError);
   uint32_t uninitializedReasons = 0;
   // `found` is also false for a file that opened but held no usable list. All such cases start
   // with an empty list at version 0, so hostList is set from here on and a first list from the
   // management server can be accepted.
   if (!found) {
      LogAt(kLogWarning, "%1 Failed to read host file (ioError %2): Starting with NULL hostlist",
            kTag, ioError);
      Pelion::Ref<Csi::HostList> empty = new Csi::HostList();
      empty->SetVersion(0);
      QorLocker hold(*hostlistLock);
      ClusterHostList::Build(*empty, "", hostList);
      // Only a real I/O error makes the host uninitialized; a file without a usable list and with
      // ioError 0 does not.
      if (ioError != 0) {
         LogAt(kLogError, "%1 Got IO Error %2 reading host list - going to Uninitialized", kTag,
               ioError);
         // Collected in a local variable because the election may not exist yet; it is handed over
         // once the election has been made.
         uninitializedReasons |= kReasonLocalStoreInaccessible;
         // One bit per store type, so type 2 would be the value 4. StoreDone() clears the bit when
         // a write of that type succeeds.
         failedStoreTypes |= 1u << ClusterPersistence::kHostList;
      }
   }

   {
      std::string id;
      // The id is copied out first, so hostlistLock is not held while datastoreOwnerLock is taken.
      GetHostId(id);
      {
         QorLocker hold(*datastoreOwnerLock);
         datastoreOwnerHostId = id;
      }
      UpdateLocalHeartbeatInfo(id, GetHostListRef());
   }

   // All of these types end in the same ReadComplete(). They are registered before Start() starts
   // the message library, so no early message misses its listener.
   for (uint32_t type : kReadTypes) {
      MsgLib::RegisterMsgTypeListener(type, [this](MsgConnection* connection, MsgLib::Msg* msg) {
         ReadComplete(connection, msg);
      });
   }

   electionSettings.Read();
   // An election passed in through `parts` takes precedence, and one is made only if a factory was
   // given. With neither there is no election, which is why its uses are guarded by a null check.
   if (parts.election == nullptr && parts.makeElection) {
      std::string id;
      GetHostId(id);
      ownedElection = parts.makeElection(electionSettings, *this, GetHostListRef(), id);
   }
   if (Election() != nullptr && uninitializedReasons != 0) {
      Election()->SetUninitializedReason(uninitializedReasons);
   }

   ClusterPing::ReadSettings();
   ClusterPing::Init();
   ClusterPing::GetCurrent(clusterPing);

   // Read after the host list has been settled; the three stored objects below are all measured
   // against this one value.
   const std::string faultDomainId = GetFaultDomainId();
   // An object that cannot be used starts empty; only a real I/O error marks the store.
   auto noteReadError = [&](uint32_t type, uint32_t error, const char* message) {
      if (error == 0) {
         return;
      }
      LogAt(kLogError, message, kTag, error);
      failedStoreTypes |= 1u << type;
      if (Election() != nullptr) {
         Election()->SetUninitializedReason(kReasonLocalStoreInaccessible);
      }
   };
   {
      bool ok = false;
      uint32_t error = 0;
      Pelion::Ref<Csi::ConfigInfoEx> object;
      Pelion::Ref<KELData> data;
      ReadPersistentObject("clusterconfig", ClusterPersistence::kClusterConfig, true, ok, error,
                           object, data);
      // `object` is null after a failed read, so an empty string stands in for its domain;
      // KeepAtStart() returns on `ok` before comparing it.
      const bool kept = KeepAtStart(
          ok, object ? object->GetFaultDomainId() : "", faultDomainId,
          "%1 Cluster config fault domain id %2 != host list fault domain id %3 - creating empty "
          "cluster config");
      // The read is finished before clusterLock is taken, so the lock covers just the exchange of
      // the pointers.
      QorLocker hold(*clusterLock);
      clusterConfig = kept ? object : Pelion::Ref<Csi::ConfigInfoEx>(new Csi::ConfigInfoEx());
      // The object and its stored bytes are replaced together; bytes left from a discarded
      // configuration would not belong to the empty one.
      clusterConfigData = kept ? data : nullptr;
      if (!kept) {
         noteReadError(ClusterPersistence::kClusterConfig, error,
                       "%1 Got IO Error %2 reading cluster config - going to Uninitialized");
      }
   }
   {
      bool ok = false;
      uint32_t error = 0;
      Pelion::Ref<Csi::VirtualMachineMetadata> object;
      Pelion::Ref<KELData> data;
      ReadPersistentObject("vmmetadata", ClusterPersistence::kVmMetadata, true, ok, error, object,
                           data);
      // Same rule as for the configuration: metadata of another fault domain is dropped with a
      // warning, even though it was read without error.
      const bool kept = KeepAtStart(ok, object ? object->GetFaultDomainId() : "", faultDomainId,
                                    "%1 Virtual machine metadata fault domain id %2 != host list "
                                    "fault domain id %3 - creating empty virtual machine "
                                    "metadata object");
      QorLocker hold(*clusterLock);
      if (kept) {
         vmMetadata = object;
         vmMetadataData = data;
      } else {
         QorRuvo::NewVirtualMachineMetadata(vmMetadata);
         vmMetadataData = nullptr;
         noteReadError(
             ClusterPersistence::kVmMetadata, error,
             "%1 Got IO Error %2 reading virtual machine metadata - going to Uninitialized");
      }
   }
   {
      bool ok = false;
      uint32_t error = 0;
      Pelion::Ref<Csi::KvStore> object;
      Pelion::Ref<KELData> data;
      ReadPersistentObject("kvstore", ClusterPersistence::kKvStore, true, ok, error, object, data);
      const bool kept = KeepAtStart(
          ok, object ? object->GetFaultDomainId() : "", faultDomainId,
          "%1 Key value store fault domain id %2 != host list fault domain id %3 - creating "
          "empty key value store object");
      QorLocker hold(*clusterLock);
      if (kept) {
         kvStore = object;
         kvStoreData = data;
      } else {
         kvStore = new Csi::KvStore();
         // The empty store gets the host list's fault domain at once, so UpdateMembershipListInt()
         // does not see it as a store of another cluster.
         kvStore->SetFaultDomainId(faultDomainId);
         kvStoreData = nullptr;
         noteReadError(ClusterPersistence::kKvStore, error,
                       "%1 Got IO Error %2 reading key value store - going to Uninitialized");
      }
      // The index follows the store from the start; no watcher exists yet.
      UpdateKvStoreFastLookup(*kvStore);
   }

   // The election learns the versions actually in use, after mismatched objects were replaced by
   // empty ones, and before Start() sets it running.
   if (Election() != nullptr) {
      Election()->SetVersion(ClusterPersistence::kClusterConfig,
                             uint64_t(GetClusterConfigVersion()));
      Election()->SetVersion(ClusterPersistence::kVmMetadata, uint64_t(GetVmMetadataVersion()));
      int64_t storeVersion = 0;
      {
         // The version is copied under the lock, and the lock is released before the election is
         // called.
         QorLocker hold(*clusterLock);
         storeVersion = kvStore->GetVersion();
      }
      Election()->SetVersion(ClusterPersistence::kKvStore, uint64_t(storeVersion));
   }

   persistence->SetHandlers(
       ClusterPersistence::kHostList,
       [this](uint32_t type, uint64_t version, const uint8_t* bytes, uint32_t length,
              bool compressed, uint32_t uncompressedLength) {
          NewHostList(type, version, bytes, length, compressed, uncompressedLength);
       },
       [this](uint32_t type, uint64_t requested, const ClusterPersistence::ReplyBuilder& reply,
              Pelion::Ref<MsgLib::Msg>& out) {
          LogAt(kLogInfo, "ClusterManagerImpl::FetchHostList");
          // The reference keeps this list alive without holding hostlistLock, and version and data
          // come from the same list even if a newer one is accepted meanwhile.
          Pelion::Ref<ClusterHostList> list = GetHostListRef();
          const uint64_t version = uint64_t(list->GetList()->GetVersion());
          // A request for more than this host has is answered with version 0 and no data. Holding
          // version 7, a request for 8 gets that empty answer, while a request for 5 gets version
          // 7 with its bytes.
          if (requested > version) {
             LogAt(kLogVerbose, "FetchHostList: We don't have the requested version (%1 > %2)",
                   requested, version);
             reply(type, requested, 0, nullptr, out);
          } else {
             reply(type, requested, version, const_cast<KELData*>(list->GetData()), out);
          }
       });
   using NewData =
       void (ClusterManagerImpl::*)(uint32_t, uint64_t, const uint8_t*, uint32_t, bool, uint32_t);
   using Fetch = void (ClusterManagerImpl::*)(
       uint32_t, uint64_t, const ClusterPersistence::ReplyBuilder&, Pelion::Ref<MsgLib::Msg>&);
   // Wraps a pair of member functions into the two callbacks the persistence expects. The member
   // pointers are captured by value because the callbacks outlive this call.
   const auto handle = [this](uint32_t type, NewData newData, Fetch fetch) {
      persistence->SetHandlers(
          type,
          [this, newData](uint32_t type, uint64_t version, const uint8_t* bytes, uint32_t length,
                          bool compressed, uint32_t uncompressedLength) {
             (this->*newData)(type, version, bytes, length, compressed, uncompressedLength);
          },
          [this,
           fetch](uint32_t type, uint64_t requested, const ClusterPersistence::ReplyBuilder& reply,
                  Pelion::Ref<MsgLib::Msg>& out) { (this->*fetch)(type, requested, reply, out); });
   };
   handle(ClusterPersistence::kClusterConfig, &ClusterManagerImpl::NewClusterConfig,
          &ClusterManagerImpl::FetchClusterConfig);
   handle(ClusterPersistence::kVmMetadata, &ClusterManagerImpl::NewVmMetadata,
          &ClusterManagerImpl::FetchVmMetadata);
   handle(ClusterPersistence::kKvStore, &ClusterManagerImpl::NewKvStore,
          &ClusterManagerImpl::FetchKvStore);
   recentlyAcquiredDatastores =
       new TemporalObjectCache<std::string>(uint64_t(settings.datastoreAcquireThresholdUs));
}

// Needs a finished Initialize(): it uses the persistence, the handlers and the objects loaded
// there. Messages and the election come first, then the queues, the first notifications and the
// main loop.
void ClusterManagerImpl::Start() {
   MsgLib::Start();
   ListenForMessages();
   if (Election() != nullptr) {
      // The callback holds a reference to the persistence itself, so it does not depend on the
      // manager.
      Pelion::Ref<ClusterPersistence> store = persistence;
      // Installed before the election starts, so that no version change it finds goes unheard.
      Election()->SetVersionCallback(
          [store](uint32_t type, uint64_t version, const std::string& peerId, const std::string& ip,
                  int32_t port) { store->VersionChange(type, version, peerId, ip, port); });
      Election()->Start();
   }
   StartQueues();
   // Listeners get a first configuration and store at start, whatever was on disk.
   Pelion::Ref<Csi::ConfigInfoEx> config;
   Pelion::Ref<Csi::KvStore> store;
   {
      // Both references are taken together and clusterLock is released before configApplyLock is
      // taken and before listeners run.
      QorLocker hold(*clusterLock);
      config = clusterConfig;
      store = kvStore;
   }
   {
      QorLocker hold(*configApplyLock);
      SaveKelConfigSettings(config);
   }
   Notifications::Notification<Notifications::KvStoreChange>::Notify(
       new Notifications::Notification<Notifications::KvStoreChange>(
           new Notifications::KvStoreChange(store.Get())));
   // The loop's functor holds this reference, so the manager stays alive as long as the loop can
   // call it.
   Pelion::Ref<ClusterManagerImpl> self(this);
   Csi::RunAgentLoop("", [self] { self->MainLoop(); });
   Pelion::Ref<Csi::HostList> copy;
   GetHostList(copy);
   // This sends just the membership notification; the thumbprint push belongs to the queued task
   // for an accepted list or to PushAllSslThumbprints().
   if (copy) {
      PostMembershipChange(copy->GetHost());
   }
   Pelion::Ref<Csi::VirtualMachineMetadata> metadata;
   {
      QorLocker hold(*clusterLock);
      metadata = vmMetadata;
   }
   Csi::Cluster::ClusterInventory* inventory = Csi::Cluster::GetClusterInventory();
   // Metadata without a dictionary has nothing to match against, so the inventory is left as it
   // is.
   if (inventory != nullptr && metadata && metadata->GetDictionary() != nullptr) {
      Pelion::Ref<VmMetadataUtils::QuickDictionary> dictionary =
          new VmMetadataUtils::QuickDictionary(*metadata->GetDictionary());
      inventory->UpdateVmCompatibility(metadata->GetCompatMatrix(), *dictionary);
   }
}

void ClusterManagerImpl::StartQueues() {
   _ioWorkQueue->Start(true);
   _ioRetryWorkQueue->Start(true);
   membershipChangeQueue->Start(true);
}

// The id is held in four places: the host list side, the datastore owner, the election and the
// event manager. The two locks are taken one after the other, not nested, so a reader may briefly
// see the new id in one place and the old in another. Nothing is written to disk here; the next
// accepted list is stored with the new id.
void ClusterManagerImpl::SetHostId(const std::string& newHostId) {
   {
      QorLocker hold(*hostlistLock);
      hostId = newHostId;
   }
   {
      QorLocker hold(*datastoreOwnerLock);
      datastoreOwnerHostId = newHostId;
   }
   if (Election() != nullptr) {
      Election()->SetHostId(newHostId);
   }
   if (Pelion::Ref<EventManager> events = GetEventManager()) {
      events->SetHostId(newHostId);
   }
}

void ClusterManagerImpl::GetHostId(std::string& out) {
   QorLocker hold(*hostlistLock);
   out = hostId;
}

std::string ClusterManagerImpl::GetFaultDomainId() {
   QorLocker hold(*hostlistLock);
   return hostList ? hostList->GetList()->GetFaultDomainId() : std::string();
}

// Returns a deep copy that the caller may change. Use GetHostListRef() when reading is enough.
void ClusterManagerImpl::GetHostList(Pelion::Ref<Csi::HostList>& out) {
   QorLocker hold(*hostlistLock);
   if (!hostList || hostList->GetList() == nullptr) {
      out = nullptr;
      return;
   }
   out = static_cast<Csi::HostList*>(hostList->GetList()->Clone());
}

int64_t ClusterManagerImpl::GetHostListVersion() {
   QorLocker hold(*hostlistLock);
   return hostList ? hostList->GetList()->GetVersion() : 0;
}

// Shares the list itself, so it must not be modified. A caller keeps the list it got even after a
// newer one is accepted, and should take the reference once if it needs several consistent values.
Pelion::Ref<ClusterHostList> ClusterManagerImpl::GetHostListRef() {
   QorLocker hold(*hostlistLock);
   return hostList;
}

// Without metadata the version is 0, the same value an empty object starts from.
int64_t ClusterManagerImpl::GetVmMetadataVersion() {
   QorLocker hold(*clusterLock);
   return vmMetadata ? vmMetadata->GetVersion() : 0;
}

int64_t ClusterManagerImpl::GetClusterConfigVersion() {
   QorLocker hold(*clusterLock);
   return clusterConfig ? clusterConfig->GetVersion() : 0;
}

// No configuration, or one without this section, counts as not enabled.
bool ClusterManagerImpl::IsKessaEnabled() {
   QorLocker hold(*clusterLock);
   const Tovan::Cluster::KessaConfigInfo* kessa =
       clusterConfig ? clusterConfig->GetKessaConfigInfo() : nullptr;
   return kessa != nullptr && kessa->GetEnabled().GetValue();
}

bool ClusterManagerImpl::IsIsolated() {
   QorLocker hold(*clusterLock);
   return isolated;
}

bool ClusterManagerImpl::AllSlavesLive() {
   return allSlavesLive;
}

bool ClusterManagerImpl::HasPartitionedOrIsolatedSlave() {
   return partitionedOrIsolatedSlave;
}

bool ClusterManagerImpl::HasQuorum() {
   QorLocker hold(*clusterLock);
   return quorum;
}

// Without an election this does nothing, as do the two methods below.
void ClusterManagerImpl::SetElectionCandidacy(bool candidate) {
   if (Election() != nullptr) {
      Election()->SetCandidacy(candidate);
   }
}

void ClusterManagerImpl::ForceMaster() {
   if (Election() != nullptr) {
      Election()->SetForceMaster();
   }
}

void ClusterManagerImpl::SetElectionTestFlag() {
   if (Election() != nullptr) {
      Election()->SetTestFlag();
   }
}

// The raw number; ElectionStateName() turns it into text and ClusterStateOf() into the coarser
// cluster state.
uint32_t ClusterManagerImpl::GetElectionState() {
   QorLocker hold(*clusterLock);
   return electionState;
}

uint64_t ClusterManagerImpl::GetSlaveCounter() {
   QorLocker hold(*clusterLock);
   return slaveCounter;
}

size_t ClusterManagerImpl::GetNewSlaveCount() {
   QorLocker hold(*clusterLock);
   return newSlaves.size();
}

// Copies the map, so later additions and removals do not show in it, but its entries still refer
// to the live slave objects.
void ClusterManagerImpl::GetSlaveRecords(SlaveMap& out) {
   QorLocker hold(*clusterLock);
   out = slaves;
}

int64_t ClusterManagerImpl::GetSlaveMasterTimeDiff() {
   QorLocker hold(*clusterLock);
   return slaveMasterTimeDiff;
}

bool ClusterManagerImpl::IsMasterConfirmed() {
   QorLocker hold(*clusterLock);
   return receivedMasterConfirm;
}

// A mask with one bit per store type, zero when every store is in order. It is atomic and needs no
// lock, which lets StoreDone() update it without one.
uint32_t ClusterManagerImpl::GetFailedStoreTypes() {
   return failedStoreTypes.load();
}

// The persistence's owner.

std::string ClusterManagerImpl::GetConfigFilePath(const std::string& fileName) {
   return Qord_GetConfigFilePath(fileName);
}

// `retry` picks the queue, so repeated attempts do not occupy the threads that serve first
// attempts. The name is not used.
void ClusterManagerImpl::QueueIoWork(bool retry, const std::string& name,
                                     const Pelion::Functor<void>& work) {
   (void)name;
   (retry ? _ioRetryWorkQueue : _ioWorkQueue)->Enqueue(work);
}

std::string ClusterManagerImpl::GetMasterHostId() {
   QorLocker hold(*clusterLock);
   return master ? master->GetHostId() : std::string();
}

// The reference is copied and clusterLock released before sending, so a slow connection does not
// block the cluster state. If the master changes in between, the message goes to the one that was
// current at the copy. Without a master the call throws, and callers have to expect that.
void ClusterManagerImpl::SendMsgToMaster(const Pelion::Ref<MsgLib::Msg>& msg) {
   Pelion::Ref<ClusterMaster> current;
   {
      QorLocker hold(*clusterLock);
      current = master;
   }
   if (!current) {
      throw Pelion::NotInitializedException("No master");
   }
   current->Send(msg);
}

// `thumbprint` is written only when the host is found; on false it keeps its former value.
bool ClusterManagerImpl::GetHostThumbprint(const std::string& id, std::string& thumbprint) {
   Pelion::Ref<ClusterHostList> list = GetHostListRef();
   Pelion::Ref<ClusterHostInfo> host;
   if (!list || !list->GetHostInfo(id, host)) {
      return false;
   }
   thumbprint = host->GetHost()->GetSslThumbprint();
   return true;
}

// A write of a persisted object ended. A type stays failed until its own write succeeds (a
// retry from memory, or a newer version); the election stays uninitialized while any type is
// failed. Takes no cluster-manager lock.
void ClusterManagerImpl::StoreDone(uint32_t type, uint64_t version, int error) {
   static const char* const kTag = "[ClusterManagerImpl::StoreDone]";
   // Also keeps the shift and the keptStores index below within range.
   if (type >= ClusterPersistence::kTypeCount) {
      return;
   }
   const uint32_t bit = 1u << type;
   uint32_t before = 0;
   if (error != 0) {
      LogAt(kLogError, "%1 Failed writing %2 version %3 ioError %4 - Going to uninitialized", kTag,
            ClusterPersistence::TypeToString(type), version, error);
      // fetch_or returns the mask as it was before this change, which the comparison at the end
      // needs.
      before = failedStoreTypes.fetch_or(bit);
      {
         // The lock covers just the counter and is released before the retry is scheduled.
         std::lock_guard<std::mutex> hold(storeRetryLock);
         ++keptStores[type].failures;
      }
      ScheduleStoreRetry(type);
   } else {
      LogAt(kLogInfo, "%1 Wrote %2 version %3", kTag, ClusterPersistence::TypeToString(type),
            version);
      before = failedStoreTypes.fetch_and(~bit);
      {
         std::lock_guard<std::mutex> hold(storeRetryLock);
         // A success ends the run of failures, so a later failure starts counting from one again.
         keptStores[type].failures = 0;
      }
      // A host that keeps its configuration only on request would lose the list on reboot.
      ClusterInventory* inventory = GetClusterInventory();
      if (type == ClusterPersistence::kHostList && inventory != nullptr) {
         inventory->RequestStateBackup();
      }
   }
   const uint32_t after = error != 0 ? (before | bit) : (before & ~bit);
   // The election hears only of the change between no failed type and some failed type. Say type 2
   // fails, 0 to 4: the reason is set. Type 1 fails too, 4 to 6: nothing. Type 2 recovers, 6 to 2:
   // nothing. Type 1 recovers, 2 to 0: the reason is cleared.
   if (Election() == nullptr || (before == 0) == (after == 0)) {
      return;
   }
   if (after != 0) {
      Election()->SetUninitializedReason(kReasonLocalStoreInaccessible);
   } else {
      Election()->ClearUninitializedReason(kReasonLocalStoreInaccessible);
   }
}

} // namespace Csi::Cluster
