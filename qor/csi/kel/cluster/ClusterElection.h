// The master election: datagrams over UDP to every host of the host list, the state machine
// that converges on the best candidate, and the verification of another master over TLS.
#pragma once

#include "pelion/core/Functor.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/core/Writer.h"
#include "qor/common/QorMutex.h"
#include "qor/common/QorWorkQueue.h"
#include "qor/csi/kel/agentBase/LogErrorTable.h"
#include "qor/csi/kel/agentBase/UnderWay.h"
#include "qor/csi/kel/cluster/ClusterElectionOwner.h"
#include "qor/csi/kel/cluster/ClusterElectionSettings.h"
#include "qor/csi/kel/cluster/ClusterHostList.h"
#include "qor/csi/kel/cluster/ElectionDatagram.h"
#include "qor/csi/kel/cluster/ElectionEventPoster.h"
#include "qor/csi/kel/cluster/ElectionState.h"
#include "qor/csi/kel/cluster/ElectionTransport.h"
#include "qor/csi/kel/msgLib/Msg.h"
#include "qor/csi/kel/msgLib/MsgConnection.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unordered_map>

namespace Csi::Cluster {

// One loop thread (RunElection) owns the state, the current record, the socket and the
// destinations; every other operation may be called from any thread and takes the election's
// lock ("ClusterElectionLock") for a short section. The flags other threads set are atomics.
class ClusterElection : public Pelion::ObjectImpl {
public:
   using State = ElectionState;
   using enum ElectionState;
   enum Reason : uint32_t {
      kReasonHostAgent = 1,
      kReasonTcpSockets = 2,
      kReasonLocalStore = 4,
      kReasonGoodness = 8,
      kReasonFirewall = 16,
   };
   static constexpr uint32_t kInitialReasons =
       kReasonHostAgent | kReasonTcpSockets | kReasonGoodness;
   static constexpr uint32_t kEventReasons =
       kReasonTcpSockets | kReasonLocalStore | kReasonGoodness | kReasonFirewall;

   // (object index, announced version, sender host id, sender IP text, sender TCP port).
   using VersionCallback =
       Pelion::Functor<void, uint32_t, uint64_t, const std::string&, const std::string&, int32_t>;

   // A datagram with where it came from: the sender's IP text (empty in the host's own
   // record) and host id.
   struct ElectionMsg {
      std::string ip;
      std::string hostId;
      ElectionDatagram datagram;
   };

   // One destination: a host address with the election port.
   class SendToInfo : public Pelion::ObjectImpl {
   public:
      SendToInfo(const HostAddrInfo& address, uint16_t port);
      const sockaddr* GetAddress() const { return reinterpret_cast<const sockaddr*>(&storage); }
      socklen_t GetLength() const { return length; }
      const std::string& GetIp() const { return ip; }
      int GetFamily() const { return storage.ss_family; }
      // ::ffff: and the IPv4 address, same port; nothing for other families.
      void MapToIPv6();

   private:
      sockaddr_storage storage;
      socklen_t length;
      const std::string ip;
   };

   ClusterElection(const ClusterElectionSettings& settings, ClusterElectionOwner& owner,
                   ClusterElectionInventory& inventory, ElectionEventPoster& events,
                   const Pelion::Ref<ClusterHostList>& hostList, const std::string& hostId,
                   const Pelion::Ref<ElectionTransport>& transport);

   // Takes the host list's version and listens for messages 26 and 27.
   void Init();
   // Posts the loop as a work item and starts the event queue.
   void Start();
   // Ends the loop and waits for it and for the events queued so far (the owner's shutdown;
   // the loop otherwise never ends).
   void Stop();
   // The loop; returns only after Stop.
   void RunElection();

   void SetHostList(const Pelion::Ref<ClusterHostList>& hostList);
   void SetHostId(const std::string& hostId);
   void SetPendingVersion(uint32_t index, uint64_t version);
   void SetVersionCallback(const VersionCallback& callback);
   void UpdateGoodness();
   void SetUninitializedReason(uint32_t reason);
   void ClearUninitializedReason(uint32_t reason);
   // On every heartbeat from the master.
   void ResetSlaveTimeout();
   // When the connection to the master died.
   void MasterShutdown();
   void SetCandidateAllowed(bool allowed) { candidateAllowed = allowed; }
   void ForceMaster() { forceMaster = true; }
   // The local host agent's connection came or went; the VM-process interface initialised.
   void HostAgentConnectionChanged(bool connected);
   void TiviqStateChanged(bool initialized);

   // kel.nodeGoodness when non-zero, else the stored goodness.
   uint64_t GetGoodness();
   uint32_t GetUninitializedReasons();
   void Dump(Pelion::Writer& writer, const std::string& prefix);

   static std::string GetStateName(uint32_t state);
   // The event word of a reason bit, set or cleared.
   static std::string GetReasonName(uint32_t reason, bool set);
   static std::string GetUninitializedReasonsText(uint32_t reasons);
   // Whether `a` beats `b` as a candidate.
   static bool IsBetter(const ElectionDatagram& a, const ElectionDatagram& b);
   // The addresses the per-sender complaint table holds. The loop's own, not locked: read it
   // while the loop does not run (before Start, after Stop).
   size_t GetComplainedOfSenderCount() const { return ipErrors.Size(); }

   // The receiving checks and the version exchange of one datagram of `length` bytes from
   // `source`, as the election in `state` makes them: true when the datagram is to be acted
   // on. Drops are logged (rate-limited per sender); a version reply goes to the source.
   bool CheckReceived(ElectionMsg& record, size_t length, const sockaddr_storage& source,
                      socklen_t sourceLength, uint32_t state);
   // Fills a datagram from this host: type, build, sequence 0, ids, election id, goodness,
   // TCP port, versions and the Tiviq-only flag; the time left stays as it was.
   void BuildMsg(ElectionDatagram& datagram, uint32_t type, uint64_t electionId);

   // The read callback of messages 26 and 27.
   void ReadComplete(MsgConnection* connection, MsgLib::Msg* msg);
   // True only for a fresh positive result for the record's host and election; otherwise
   // starts a verification when none runs.
   bool MasterNodeVerified(const ElectionMsg& record);

   // What a look at another master found: confirmed, still being verified, or refused (a
   // fresh negative result, a verification that timed out or could not start).
   enum class MasterCheck { kVerified, kVerifying, kRefused };
   MasterCheck CheckMaster(const ElectionMsg& record);

private:
   // One verification of another master; its fields change under the election's lock.
   class MasterVerificationInfo : public Pelion::ObjectImpl {
   public:
      MasterVerificationInfo(ClusterElection& election, const std::string& ownHostId,
                             const std::string& masterHostId, const std::string& masterHostName,
                             uint64_t electionId, uint64_t startTime)
          : election(election), ownHostId(ownHostId), masterHostId(masterHostId),
            masterHostName(masterHostName), electionId(electionId), startTime(startTime) {}

      void ConnectComplete(MsgConnection* connection, bool success);
      void Deadcnx(MsgConnection* connection);

      ClusterElection& election;
      Pelion::Ref<MsgConnection> connection;
      const std::string ownHostId;
      const std::string masterHostId;
      const std::string masterHostName;
      const uint64_t electionId;
      const uint64_t startTime;
      bool valid = false;
   };

   using Destinations = std::list<Pelion::Ref<SendToInfo>>;

   ~ClusterElection() override;

   // The loop and its states.
   bool CheckForUpdates(bool takeGoodness);
   bool UpdateHostListWork(bool hostIdChanged, bool faultDomainChanged);
   bool SetupDestinations();
   bool SetFirewall(bool open);
   void RetryFirewall();
   bool FirewallRetryDue() const;
   void ChangeState(uint32_t newState, const std::string& reason,
                    const Pelion::Ref<ClusterMaster>& master = nullptr);
   bool RunStateFunc();
   bool StartupStateFunc();
   bool CandidateStateFunc();
   bool ChoseMasterStateFunc();
   bool SlaveConnectingStateFunc();
   bool SlaveStateFunc();
   bool MasterStateFunc();
   void WaitForWork();

   // Datagrams.
   void SendAll(ElectionMsg& record);
   bool ReadMsg(ElectionMsg& record, uint64_t deadline);
   bool AddrToString(const sockaddr_storage& address, socklen_t length, std::string& out);
   void CheckVersions(const ElectionMsg& record, const sockaddr_storage& source,
                      socklen_t sourceLength, uint32_t state);
   bool CheckVersion(uint32_t index, const ElectionMsg& record);
   void MapDestinationsToIPv6();
   void NoteBadSender(const std::string& ip, int32_t level, const char* format,
                      const std::string& a, const std::string& b = "", const std::string& c = "");
   void CopyVersionsInto(ElectionDatagram& datagram);

   // Reasons and events; RaiseReasonEvent with the lock held.
   void RaiseReasonEvent(uint32_t reason, bool set);
   void QueueEvent(const ElectionEvent& event);

   // Verification; FinishVerification and UpdateInvalidMasterCountMap with the lock held.
   void HandleMasterVerifyReply(MsgConnection* connection, bool valid, uint64_t electionId);
   void AddInvalidMaster(MasterVerificationInfo* verification);
   void FinishVerification();
   void UpdateInvalidMasterCountMap(MasterVerificationInfo& verification);
   // False when the connect could not start (the verification is then finished invalid).
   bool StartVerification(const Pelion::Ref<MasterVerificationInfo>& verification,
                          const ElectionMsg& record, const std::string& address,
                          const std::string& thumbprint);
   // The address to reach the record's host at: the datagram's source when the host list
   // gives it to that host, else the host's first listed address; empty when it has none.
   // Lock held.
   std::string ListedAddressLocked(const ElectionMsg& record, const ClusterHostInfo& info);
   std::string ListedAddress(const ElectionMsg& record);
   // Takes `received` when it is a "ForceMasterMsg" and looks at the forcing masters heard:
   // true once one is verified, which is then copied into `confirmed`; refused ones are
   // forgotten. A datagram alone names its sender without proving it.
   bool ForcingMasterConfirmed(const ElectionMsg* received, ElectionMsg& confirmed);
   void ReadVerifyRequest(MsgConnection* connection, MsgLib::Msg* msg);

   const ClusterElectionSettings settings;
   ClusterElectionOwner& owner;
   ClusterElectionInventory& inventory;
   ElectionEventPoster& events;
   const Pelion::Ref<ElectionTransport> transport;
   const Pelion::Ref<QorMutex> lock;
   const Pelion::Ref<QorWorkQueue> eventQueue;

   // Under the lock.
   Pelion::Ref<ClusterHostList> hostList;
   Pelion::Ref<ClusterHostList> pendingHostList;
   std::string hostId;
   std::string pendingHostId;
   bool hostListValid = false;
   uint64_t electionId = 0;
   uint32_t reasons = kInitialReasons;
   uint32_t raisedReasons = 0;
   uint64_t goodness = 0;
   uint64_t pendingGoodness = 0;
   uint64_t versions[ElectionDatagram::kVersionCount] = {};
   uint64_t pendingVersions[ElectionDatagram::kVersionCount] = {};
   bool versionsPending = false;
   VersionCallback versionCallback;
   Destinations destinations;

   // The loop's own.
   std::atomic<uint32_t> state{kUninitialized};
   ElectionMsg current;
   uint64_t sendCounter = 0;
   bool firewallOpen = false;
   // Set by a host-list update that changed the host's identity, until Uninitialized.
   bool identityChanged = false;
   // Keyed by the senders' addresses, which strangers choose.
   LogErrorTable ipErrors;
   uint64_t lastBetterMasterLog = 0;
   bool betterMasterLogged = false;
   // A forcing master waiting for its verification: its mark ends once it is taken or
   // refused, or at its deadline.
   struct ForcingMaster {
      ElectionMsg record;
      std::unique_ptr<Csi::UnderWay> mark;
      Csi::UnderWay::Hold hold;
   };
   // By host id (ids of the host list only).
   std::map<std::string, ForcingMaster> forcingMasters;

   // Set from other threads.
   std::atomic<uint64_t> slaveDeadline{0};
   std::atomic<bool> masterShutdown{false};
   std::atomic<bool> candidateAllowed{true};
   std::atomic<bool> forceMaster{false};
   std::atomic<bool> tiviqOnly{false};
   std::atomic<bool> stopping{false};
   bool running = false;
   std::atomic<bool> eventsStarted{false};

   // Verification, under the lock.
   Pelion::Ref<MasterVerificationInfo> inProgress;
   std::map<std::string, Pelion::Ref<MasterVerificationInfo>> results;
   std::unordered_map<std::string, uint32_t> invalidCounts;
};

} // namespace Csi::Cluster
