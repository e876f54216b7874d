// The election's life, its setters, applying what other threads handed over, and the loop.
#include "qor/csi/kel/cluster/ClusterElection.h"

#include "pelion/core/Clock.h"
#include "qor/common/QorLocker.h"
#include "qor/common/WorkItem.h"
#include "qor/csi/kel/agentBase/AgentLoop.h"
#include "qor/csi/kel/agentBase/WorkQueue.h"
#include "qor/csi/kel/cluster/ElectionLogger.h"
#include "qor/csi/kel/cluster/VerifyMasterMessages.h"
#include "qor/csi/kel/msgLib/MsgLib.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace Csi::Cluster {
namespace {

constexpr int kStopPolls = 3000;
constexpr std::chrono::milliseconds kStopPollInterval{10};

} // namespace

ClusterElection::ClusterElection(const ClusterElectionSettings& settings,
                                 ClusterElectionOwner& owner, ClusterElectionInventory& inventory,
                                 ElectionEventPoster& events,
                                 const Pelion::Ref<ClusterHostList>& hostList,
                                 const std::string& hostId,
                                 const Pelion::Ref<ElectionTransport>& transport)
    : settings(settings), owner(owner), inventory(inventory), events(events), transport(transport),
      lock(new QorMutex("ClusterElectionLock", 1, false)),
      eventQueue(new Csi::WorkQueue("ElectionEventWorkQueue", 1)), hostList(hostList),
      hostId(hostId) {}

ClusterElection::~ClusterElection() = default;

void ClusterElection::Init() {
   GetElectionLogger();
   {
      QorLocker hold(*lock);
      if (hostList && hostList->GetList() != nullptr) {
         versions[0] = uint64_t(hostList->GetList()->GetVersion());
      }
   }
   Pelion::Ref<ClusterElection> self(this);
   const MsgLib::MsgTypeListener listener = [self](MsgConnection* connection, MsgLib::Msg* msg) {
      self->ReadComplete(connection, msg);
   };
   MsgLib::RegisterMsgTypeListener(kKelVerifyMasterMsg, listener);
   MsgLib::RegisterMsgTypeListener(kKelVerifyMasterReply, listener);
}

void ClusterElection::Start() {
   {
      QorLocker hold(*lock);
      running = true;
   }
   Pelion::Ref<ClusterElection> self(this);
   Csi::RunAgentLoop("ClusterElection", [self] { self->RunElection(); });
   eventQueue->Start(true);
   eventsStarted = true;
}

void ClusterElection::Stop() {
   stopping = true;
   // Polls rather than waits on the lock's condition: a timed waiter there can take the
   // wake-up meant for the loop's untimed wait.
   int poll = 0;
   for (; poll < kStopPolls; ++poll) {
      {
         QorLocker hold(*lock);
         if (!running) {
            break;
         }
         lock->Broadcast();
      }
      std::this_thread::sleep_for(kStopPollInterval);
   }
   if (!eventsStarted) {
      return;
   }
   // The queue runs one item at a time in order: once this one ran, every event queued before
   // it is posted.
   auto drained = std::make_shared<std::atomic<bool>>(false);
   eventQueue->Enqueue([drained] { *drained = true; });
   for (; poll < kStopPolls && !*drained; ++poll) {
      std::this_thread::sleep_for(kStopPollInterval);
   }
}

void ClusterElection::SetHostList(const Pelion::Ref<ClusterHostList>& newHostList) {
   QorLocker hold(*lock);
   pendingHostList = newHostList;
   if (newHostList && newHostList->GetList() != nullptr) {
      pendingVersions[0] = uint64_t(newHostList->GetList()->GetVersion());
      versionsPending = true;
   }
   lock->Broadcast();
}

void ClusterElection::SetHostId(const std::string& newHostId) {
   QorLocker hold(*lock);
   pendingHostId = newHostId;
   lock->Broadcast();
}

void ClusterElection::SetPendingVersion(uint32_t index, uint64_t version) {
   if (index >= ElectionDatagram::kVersionCount) {
      return;
   }
   QorLocker hold(*lock);
   pendingVersions[index] = version;
   versionsPending = true;
   lock->Broadcast();
}

void ClusterElection::SetVersionCallback(const VersionCallback& callback) {
   QorLocker hold(*lock);
   versionCallback = callback;
}

void ClusterElection::ResetSlaveTimeout() {
   slaveDeadline = Pelion::System::GetMonotonicTime() + uint64_t(settings.masterTimeoutUs);
}

void ClusterElection::MasterShutdown() {
   ElectionLog(kLogInfo, "[ClusterElection::MasterShutdown] MasterShutdown");
   masterShutdown = true;
}

bool ClusterElection::CheckForUpdates(bool takeGoodness) {
   if (stopping) {
      return false;
   }
   bool hostListChanged = false;
   bool hostIdChanged = false;
   bool faultDomainChanged = false;
   bool ready = false;
   {
      QorLocker hold(*lock);
      if (pendingHostList) {
         const std::string before =
             hostList && hostList->GetList() ? hostList->GetList()->GetFaultDomainId() : "";
         const std::string after =
             pendingHostList->GetList() ? pendingHostList->GetList()->GetFaultDomainId() : "";
         faultDomainChanged = before != after;
         hostList = pendingHostList;
         pendingHostList.Reset();
         hostListChanged = true;
      }
      if (!pendingHostId.empty()) {
         if (pendingHostId != hostId) {
            hostId = pendingHostId;
            hostIdChanged = true;
         }
         pendingHostId.clear();
      }
      if (versionsPending) {
         versionsPending = false;
         for (size_t i = 0; i < ElectionDatagram::kVersionCount; ++i) {
            if (pendingVersions[i] != 0) {
               versions[i] = pendingVersions[i];
               pendingVersions[i] = 0;
            }
         }
      }
      if (takeGoodness) {
         goodness = pendingGoodness;
      }
      ready = reasons == 0;
   }
   if (hostListChanged) {
      // The firewall is tried again with the new list.
      ClearUninitializedReason(kReasonFirewall);
      QorLocker hold(*lock);
      ready = reasons == 0;
   }
   if (hostListChanged || hostIdChanged) {
      return UpdateHostListWork(hostIdChanged, faultDomainChanged) && ready;
   }
   QorLocker hold(*lock);
   return ready && hostListValid && !identityChanged;
}

bool ClusterElection::UpdateHostListWork(bool hostIdChanged, bool faultDomainChanged) {
   Pelion::Ref<ClusterHostList> list;
   std::string localId;
   {
      QorLocker hold(*lock);
      list = hostList;
      localId = hostId;
      hostListValid = false;
   }
   if (!list || !list->Contains(localId)) {
      ElectionLog(kLogInfo, "%1 localhost not in new host list",
                  "[ClusterElection::UpdateHostListWork]");
      return false;
   }
   const Csi::HostList* hosts = list->GetList();
   const std::string faultDomain = hosts->GetFaultDomainId();
   if (localId.size() > kElectionMaxIdLength) {
      ElectionLog(kLogError, "%1 host id is %2 bytes long, longer than %3 - can't run election",
                  "[ClusterElection::UpdateHostListWork]", uint32_t(localId.size()),
                  kElectionMaxIdLength);
      return false;
   }
   if (faultDomain.size() > kElectionMaxFaultDomainLength) {
      ElectionLog(kLogError,
                  "%1 fault domain id is %2 bytes long, longer than %3 - can't run election",
                  "[ClusterElection::UpdateHostListWork]", uint32_t(faultDomain.size()),
                  kElectionMaxFaultDomainLength);
      return false;
   }
   if (!SetupDestinations()) {
      return false;
   }
   {
      QorLocker hold(*lock);
      hostListValid = true;
   }
   // A change of identity sends the election back through Uninitialized and a fresh Startup.
   identityChanged = hostIdChanged || faultDomainChanged;
   return !identityChanged;
}

bool ClusterElection::SetFirewall(bool open) {
   if (open == firewallOpen) {
      return true;
   }
   if (inventory.ConfigureFirewall(open, settings.tcpPort, settings.electionPort)) {
      firewallOpen = open;
      return true;
   }
   if (open) {
      SetUninitializedReason(kReasonFirewall);
      return false;
   }
   // Closing is tried again in the next pass.
   return true;
}

// One refused call must not keep the host out until the next host list: while the firewall is
// the reason, every pass asks again (the wait for work lasts a message period at most then).
void ClusterElection::RetryFirewall() {
   {
      QorLocker hold(*lock);
      if (!FirewallRetryDue()) {
         return;
      }
   }
   if (!inventory.ConfigureFirewall(true, settings.tcpPort, settings.electionPort)) {
      return;
   }
   ElectionLog(kLogInfo, "%1 Firewall opened on a retry", "[ClusterElection::RetryFirewall]");
   firewallOpen = true;
   ClearUninitializedReason(kReasonFirewall);
}

// Under the lock. Only when nothing else keeps the election from running: the firewall is
// closed again while another reason is set (and the host agent, which opens it, may be gone).
bool ClusterElection::FirewallRetryDue() const {
   return reasons == kReasonFirewall && hostListValid;
}

void ClusterElection::ChangeState(uint32_t newState, const std::string& reason,
                                  const Pelion::Ref<ClusterMaster>& master) {
   ElectionLog(kLogInfo, "%1 %2 => %3 : %4", "[ClusterElection::ChangeState]", GetStateName(state),
               GetStateName(newState), reason);
   // A slave follows its master's connection, and a host out of the election hears no one.
   if (newState == kSlave || newState == kUninitialized) {
      forcingMasters.clear();
   }
   uint64_t id = 0;
   {
      QorLocker hold(*lock);
      state = newState;
      electionId = newState == kStartup ? 0 : current.datagram.GetElectionId();
      id = electionId;
   }
   owner.ElectionStateChanged(id, newState, master);
}

void ClusterElection::RunElection() {
   {
      QorLocker hold(*lock);
      running = true;
   }
   state = kUninitialized;
   UpdateHostListWork(false, false);
   while (!stopping) {
      RetryFirewall();
      const bool ok = CheckForUpdates(state == kUninitialized || state == kStartup);
      if (stopping) {
         break;
      }
      if (SetFirewall(ok) && ok) {
         if (state == kUninitialized) {
            ChangeState(kStartup, "Have host list, connected to kovd, and listening on tcp socket");
         }
         if (forceMaster) {
            // Built first, so that the change reports the forced master's election id (0),
            // the one its datagrams carry and verifiers ask about.
            BuildMsg(current.datagram, kForceMasterMsg, 0);
            current.ip.clear();
            current.hostId = current.datagram.GetHostId();
            ChangeState(kMaster, "Forced to be Master");
            SendAll(current);
            current.datagram.SetType(kAmMasterMsg);
            forceMaster = false;
         }
         // A change of identity goes through Uninitialized in the next pass.
         if (!RunStateFunc() && !stopping && !identityChanged) {
            std::string reason = "Election cancelled";
            {
               QorLocker hold(*lock);
               const Csi::HostList* hosts = hostList ? hostList->GetList() : nullptr;
               if (hosts != nullptr && hosts->GetVersion() == 0 &&
                   hosts->GetFaultDomainId().empty()) {
                  reason = "HA is unconfigured";
               }
            }
            if (state == kStartup) {
               ElectionLog(kLogInfo, "[ClusterElection::RunElection] %1", reason);
            } else {
               ChangeState(kStartup, reason);
            }
         }
         continue;
      }
      ElectionLog(kLogInfo, "[ClusterElection::RunElection] Not running election");
      if (state != kUninitialized) {
         const uint32_t set = GetUninitializedReasons();
         ChangeState(kUninitialized,
                     set != 0 ? GetUninitializedReasonsText(set) : "Local host not in host list");
      }
      identityChanged = false;
      WaitForWork();
   }
   QorLocker hold(*lock);
   running = false;
}

void ClusterElection::WaitForWork() {
   QorLocker hold(*lock);
   // A new host list clears the firewall's reason: it is work when that is the only one.
   const uint32_t blocking = pendingHostList ? reasons & ~uint32_t(kReasonFirewall) : reasons;
   if (((hostListValid || pendingHostList) && blocking == 0) || !pendingHostId.empty()) {
      return;
   }
   if (!stopping) {
      // The last other reason to clear wakes no one while the firewall's is still set.
      const bool retrying = (reasons & kReasonFirewall) != 0;
      lock->Wait(retrying ? std::max<int64_t>(1, settings.msgPeriodUs / 1000) : 0);
   }
}

bool ClusterElection::RunStateFunc() {
   switch (state) {
   case kStartup:
      return StartupStateFunc();
   case kChoseMaster:
      return ChoseMasterStateFunc();
   case kSlaveConnecting:
      return SlaveConnectingStateFunc();
   case kSlave:
      return SlaveStateFunc();
   case kCandidate:
      return CandidateStateFunc();
   case kMaster:
      return MasterStateFunc();
   default:
      return true;
   }
}

} // namespace Csi::Cluster
