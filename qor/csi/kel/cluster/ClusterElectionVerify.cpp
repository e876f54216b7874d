// Verifying another master over the agent protocol before stepping down for it, and answering
// other hosts' questions of the same kind.
#include "qor/csi/kel/cluster/ClusterElection.h"

#include "pelion/core/Clock.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/cluster/ElectionLogger.h"
#include "qor/csi/kel/cluster/LittleEndianBytes.h"
#include "qor/csi/kel/cluster/VerifyMasterMessages.h"
#include "qor/csi/kel/msgLib/MsgLib.h"

#include <cstring>
#include <exception>

namespace Csi::Cluster {

namespace {

// Settles whether a host claiming to be master really is, without blocking the election loop.
// CheckMaster answers from stored results or opens a connection, and its callers ask again while
// it says kVerifying. ConnectComplete checks the peer and sends the question, ReadComplete takes
// the reply, and FinishVerification files the outcome. One verification runs at a time in
// `inProgress`, which shares the election's lock with `results` and `invalidCounts`.
// ReadVerifyRequest is the other side, answering the same question about this host.
uint8_t* Body(MsgLib::Msg& msg) {
   return reinterpret_cast<uint8_t*>(msg.GetBody());
}

} // namespace

// A verification still under way counts as not verified, so a caller has to ask again later.
bool ClusterElection::MasterNodeVerified(const ElectionMsg& record) {
   return CheckMaster(record) == MasterCheck::kVerified;
}

// Looks in turn at the stored result, the running verification and the host list, and starts a new
// verification only if none of them settles the matter.
ClusterElection::MasterCheck ClusterElection::CheckMaster(const ElectionMsg& record) {
   static const char* const kTag = "[ClusterElection::MasterNodeVerified]";
   Pelion::Ref<MasterVerificationInfo> verification;
   Pelion::Ref<MsgConnection> timedOut;
   std::string thumbprint;
   std::string address;
   bool refused = false;
   {
      QorLocker hold(*lock);
      const uint64_t now = Pelion::System::GetMonotonicTime();
      const auto found = results.find(record.hostId);
      if (found != results.end()) {
         const MasterVerificationInfo& entry = *found->second;
         const uint64_t age = now - entry.startTime;
         // A stored answer holds for one election only: the same host under a new election id is
         // verified afresh.
         if (entry.electionId == record.datagram.GetElectionId()) {
            // Age runs from the start of the verification. With the default 60 seconds, an answer
            // that took 4 seconds to arrive is good for 56 more.
            if (entry.valid && age < uint64_t(settings.masterValidTimeoutUs)) {
               return MasterCheck::kVerified;
            }
            if (!entry.valid && age < uint64_t(settings.masterInvalidTimeoutUs)) {
               return MasterCheck::kRefused;
            }
         }
         ElectionLog(kLogVerbose, "%1 Master verification is stale for %2", kTag, record.hostId);
         results.erase(found);
      }
      if (inProgress) {
         // This also holds when the running verification is of another host: the caller's host
         // waits its turn.
         if (now - inProgress->startTime <= uint64_t(settings.masterVerifyTimeoutUs)) {
            return MasterCheck::kVerifying;
         }
         ElectionLog(kLogVerbose, "%1 Timeout verifying master %2", kTag, inProgress->masterHostId);
         // Taken before FinishVerification, which drops the entry's reference; the connection is
         // closed further down, after the lock is released.
         timedOut = inProgress->connection;
         // If the host that timed out is the one asked about, it is refused now. If it was
         // another, the slot is free and this call goes on to verify the new host.
         refused = inProgress->masterHostId == record.hostId;
         inProgress->valid = false;
         FinishVerification();
      }
      Pelion::Ref<ClusterHostInfo> info;
      // The lookup also fills `info`, which the steps below use only when nothing was refused.
      if (!refused && !(hostList && hostList->GetHostInfo(record.hostId, info))) {
         ElectionLog(kLogError, "%1 Unknown host %2", kTag, record.hostId);
         refused = true;
      }
      // Only a forged datagram names this host as its sender.
      if (!refused && record.hostId == hostId) {
         ElectionLog(kLogWarning, "%1 Master claiming this host's own id %2 from %3 - ignored",
                     kTag, record.hostId, record.ip);
         refused = true;
      }
      if (!refused) {
         verification = new MasterVerificationInfo(*this, hostId, record.hostId,
                                                   info->GetHost()->GetHostName(),
                                                   record.datagram.GetElectionId(), now);
         // The slot is claimed under the same hold of the lock that found it empty, so two callers
         // cannot both start a verification.
         inProgress = verification;
         thumbprint = info->GetHost()->GetSslThumbprint();
         address = ListedAddressLocked(record, *info);
         ElectionLog(kLogVerbose, "%1 Starting async verify of master %2 @ %3:%4", kTag,
                     record.hostId, address, record.datagram.GetTcpPort());
         // With no thumbprint any certificate the peer shows would pass for the host's.
         if (thumbprint.empty()) {
            ElectionLog(kLogError, "%1 Master %2 has invalid credentials - marking as invalid",
                        kTag, record.hostId);
         }
         if (thumbprint.empty() || address.empty()) {
            // Ends the verification before any connection is made, which frees the slot for
            // another host. The reset then keeps StartVerification from running.
            FinishVerification();
            verification.Reset();
            refused = true;
         }
      }
   }
   if (timedOut) {
      timedOut->Close();
   }
   // Called with the lock released, since StartVerification takes it itself, also when it records
   // a failure.
   if (verification && !StartVerification(verification, record, address, thumbprint)) {
      refused = true;
   }
   return refused ? MasterCheck::kRefused : MasterCheck::kVerifying;
}

// Gives the datagram's source if it is one of the host's listed addresses, otherwise the first
// listed one, so a connection goes only to an address from the host list. The caller holds the
// lock.
std::string ClusterElection::ListedAddressLocked(const ElectionMsg& record,
                                                 const ClusterHostInfo& info) {
   const ClusterHostInfo::AddressList& addresses = info.GetAddresses();
   for (const Pelion::Ref<HostAddrInfo>& address : addresses) {
      if (address->GetIp() == record.ip) {
         return record.ip;
      }
   }
   if (addresses.empty()) {
      ElectionLog(kLogError, "[ClusterElection::ListedAddress] Host %1 has no address",
                  record.hostId);
      return "";
   }
   const std::string& listed = addresses.front()->GetIp();
   ElectionLog(kLogInfo,
               "[ClusterElection::ListedAddress] %1 is not an address of host %2 - using %3",
               record.ip, record.hostId, listed);
   return listed;
}

// For callers not holding the lock. An empty result means an unknown host or one without
// addresses, which SlaveConnectingStateFunc treats as a failed connection.
std::string ClusterElection::ListedAddress(const ElectionMsg& record) {
   QorLocker hold(*lock);
   Pelion::Ref<ClusterHostInfo> info;
   if (!(hostList && hostList->GetHostInfo(record.hostId, info))) {
      ElectionLog(kLogError, "[ClusterElection::ListedAddress] Unknown host %1", record.hostId);
      return "";
   }
   return ListedAddressLocked(record, *info);
}

// Notes a newly received force message, then moves every waiting one forward by asking CheckMaster
// again. `received` may be null, in which case only the waiting ones are looked at; `confirmed` is
// written only when the result is true.
bool ClusterElection::ForcingMasterConfirmed(const ElectionMsg* received, ElectionMsg& confirmed) {
   if (received != nullptr && received->datagram.GetType() == kForceMasterMsg) {
      NoteBadSender(received->ip, kLogInfo, "%1Got a force master %2 from %5 - verifying it",
                    received->hostId);
      ForcingMaster& forcing = forcingMasters[received->hostId];
      // A repeated datagram does not put its deadline off.
      forcing.record = *received;
      // The mark exists from the first datagram on, so a repeat only replaces the record.
      if (!forcing.mark) {
         forcing.mark =
             std::make_unique<Csi::UnderWay>("verification of forcing master " + received->hostId);
         try {
            // Its own verification, and one of another host that may run before it.
            forcing.hold = forcing.mark->Begin(2 * uint64_t(settings.masterVerifyTimeoutUs));
         } catch (const std::exception& e) {
            ElectionLog(kLogError, "Force master %1 from %2 cannot be verified - ignored: %3",
                        received->hostId, received->ip, e);
         }
      }
   }
   for (auto it = forcingMasters.begin(); it != forcingMasters.end();) {
      const ElectionMsg& record = it->second.record;
      // Also true when Begin threw above: the entry was left without a hold and is dropped here.
      if (!it->second.hold) {
         ElectionLog(kLogWarning, "Force master %1 from %2 was not verified in time - ignored",
                     record.hostId, record.ip);
         it = forcingMasters.erase(it);
         continue;
      }
      switch (CheckMaster(record)) {
      case MasterCheck::kVerified:
         // Copied before the clear, because `record` refers into the map. The other waiting claims
         // are dropped with it.
         confirmed = record;
         forcingMasters.clear();
         return true;
      case MasterCheck::kRefused:
         ElectionLog(kLogWarning, "Force master %1 from %2 is not verified - ignored",
                     record.hostId, record.ip);
         it = forcingMasters.erase(it);
         break;
      case MasterCheck::kVerifying:
         ++it;
         break;
      }
   }
   return false;
}

// Opens the connection whose callbacks carry the verification on. False means the attempt failed
// at once and is already filed as invalid.
bool ClusterElection::StartVerification(const Pelion::Ref<MasterVerificationInfo>& verification,
                                        const ElectionMsg& record, const std::string& address,
                                        const std::string& thumbprint) {
   // The callbacks hold both references, so the election and the verification outlive this call
   // for as long as a callback may run.
   Pelion::Ref<ClusterElection> self(this);
   Pelion::Ref<MasterVerificationInfo> held(verification);
   Pelion::Ref<MsgConnection> connection;
   try {
      MsgLib::AsyncConnect(
          verification->masterHostId, thumbprint, address, int32_t(record.datagram.GetTcpPort()),
          [self, held](MsgConnection* c, bool success) { held->ConnectComplete(c, success); },
          [self, held](MsgConnection* c) { held->Deadcnx(c); }, connection);
   } catch (const std::exception& e) {
      ElectionLog(kLogVerbose, "%1 Async connect to master %2 failed - marking as invalid: %3",
                  "[ClusterElection::MasterNodeVerified]", verification->masterHostId, e);
      AddInvalidMaster(verification.Get());
      return false;
   }
   QorLocker hold(*lock);
   // A callback may have ended this verification before AsyncConnect returned; the connection is
   // then not stored, as the slot may be empty or hold another verification.
   if (inProgress == verification) {
      verification->connection = connection;
   }
   return true;
}

// Checks the peer's credentials and only then sends the question. Each failure is filed through
// AddInvalidMaster, so the slot does not wait for the timeout.
void ClusterElection::MasterVerificationInfo::ConnectComplete(MsgConnection* connected,
                                                              bool success) {
   static const char* const kTag = "[MasterVerificationInfo::ConnectComplete]";
   if (!success) {
      ElectionLog(kLogWarning, "%1 Failed to connect to master %2", kTag, masterHostId);
      election.AddInvalidMaster(this);
      return;
   }
   {
      // Its reply is told apart from other connections' by this connection alone.
      QorLocker hold(*election.lock);
      // Stored here as well as in StartVerification, because this callback may come first and the
      // reply is matched by connection.
      if (election.inProgress.Get() == this) {
         connection = connected;
      }
   }
   if (!election.owner.VerifyHost(*connected)) {
      ElectionLog(kLogError, "%1 Master %2 has invalid credentials - marking as invalid", kTag,
                  masterHostId);
      election.AddInvalidMaster(this);
      connected->Close();
      return;
   }
   try {
      Pelion::Ref<MsgLib::Msg> msg(new MsgLib::Msg(
          kVerifyMasterMsgHeadLength + uint32_t(ownHostId.size()), kKelVerifyMasterMsg));
      // The body is the election id in 8 bytes, the length of this host's id in 4, then the id
      // itself, all little-endian; ReadVerifyRequest reads the same layout.
      StoreLE64(Body(*msg), electionId);
      StoreLE32(Body(*msg) + 8, uint32_t(ownHostId.size()));
      std::memcpy(Body(*msg) + kVerifyMasterMsgHeadLength, ownHostId.data(), ownHostId.size());
      connected->AsyncWrite(msg);
      connected->SetReadTimeout(int32_t(election.settings.masterVerifyTimeoutUs));
      connected->AsyncRead();
   } catch (const std::exception& e) {
      ElectionLog(kLogError, "%1 Error sending to %2 : %3", kTag, masterHostId, e);
      election.AddInvalidMaster(this);
      connected->Close();
   }
}

void ClusterElection::MasterVerificationInfo::Deadcnx(MsgConnection* dead) {
   // A connection closed on this side is no sign of a dead master, so it is not counted as a
   // failure.
   if (dead->IsClosed()) {
      return;
   }
   ElectionLog(kLogWarning, "%1 Connection to master %2 died",
               "[ClusterElection::MasterVerificationInfo::Deadcnx]", masterHostId);
   election.AddInvalidMaster(this);
}

void ClusterElection::AddInvalidMaster(MasterVerificationInfo* verification) {
   static const char* const kTag = "[ClusterElection::AddInvalidMaster]";
   QorLocker hold(*lock);
   // A late callback from a verification that timed out must not fail the one that took its place.
   if (inProgress.Get() != verification) {
      ElectionLog(kLogVerbose, "%1 Master entry for %2 has been replaced", kTag,
                  verification->masterHostId);
      return;
   }
   ElectionLog(kLogVerbose, "%1 Added invalid master %2", kTag, verification->masterHostId);
   // Set before FinishVerification, which counts and files the entry by this value.
   verification->valid = false;
   FinishVerification();
}

// The common end of a verification. The caller holds the lock, `inProgress` is not null and its
// `valid` is already set.
void ClusterElection::FinishVerification() {
   UpdateInvalidMasterCountMap(*inProgress);
   results[inProgress->masterHostId] = inProgress;
   // The filed entry is this same object, so dropping the reference keeps a stored result from
   // holding its connection open.
   inProgress->connection.Reset();
   inProgress.Reset();
}

// Counts failures in a row for each host; one valid answer removes the count.
void ClusterElection::UpdateInvalidMasterCountMap(MasterVerificationInfo& verification) {
   if (verification.valid) {
      invalidCounts.erase(verification.masterHostId);
      return;
   }
   const uint32_t count = ++invalidCounts[verification.masterHostId];
   if (count > 1) {
      ElectionLog(kLogWarning, "%1 Host %2 has been declared invalid %3 times",
                  "[ClusterElection::UpdateInvalidMasterCountMap]", verification.masterHostId,
                  count);
   }
   // Equality raises the event once per run of failures: with the default 2, the second failure
   // raises it and the third does not. A valid answer lets it be raised again.
   if (count == settings.invalidMasterEventThreshold) {
      QueueEvent({"com.zembla.brl.HA.InvalidMaster", "warning", "remoteHostname",
                  verification.masterHostName, true});
   }
}

// Files the answer if both the connection and the election id match the running verification.
void ClusterElection::HandleMasterVerifyReply(MsgConnection* connection, bool valid,
                                              uint64_t repliedElectionId) {
   static const char* const kTag = "[ClusterElection::HandleMasterVerifyReply]";
   QorLocker hold(*lock);
   // Only the verification's own connection speaks for the host it verifies.
   if (!inProgress || inProgress->connection.Get() != connection) {
      std::string address;
      uint32_t port = 0;
      connection->GetAddr(address, port);
      ElectionLog(kLogWarning, "%1 Reply from %2:%3, a connection no verification opened - dropped",
                  kTag, address, port);
      return;
   }
   const std::string& masterHostId = inProgress->masterHostId;
   ElectionLog(kLogVerbose, "%1 Master %2 is %3", kTag, masterHostId, valid ? "valid" : "invalid");
   // A reply about another election settles nothing: the verification stays in progress, and
   // CheckMaster ends it once its time is up.
   if (inProgress->electionId == repliedElectionId) {
      inProgress->valid = valid;
      FinishVerification();
      return;
   }
   ElectionLog(kLogVerbose, "%1 No match for host %2", kTag, masterHostId);
}

void ClusterElection::ReadComplete(MsgConnection* connection, MsgLib::Msg* msg) {
   static const char* const kTag = "[ClusterElection::ReadComplete]";
   switch (msg->GetType()) {
   case kKelVerifyMasterMsg:
      ReadVerifyRequest(connection, msg);
      return;
   case kKelVerifyMasterReply: {
      if (msg->GetBodyLength() != kVerifyMasterReplyLength) {
         ElectionLog(kLogError, "%1 Message size mismatch (%2 != %3) for KELVerifyMasterReply",
                     kTag, msg->GetBodyLength(), kVerifyMasterReplyLength);
         return;
      }
      // The reply is a 4-byte flag followed by the 8-byte election id of the host that answered.
      const bool valid = LoadLE32(Body(*msg)) != 0;
      const uint64_t repliedId = LoadLE64(Body(*msg) + 4);
      // Handled before the close, since the reply is matched against the connection that
      // `inProgress` still holds.
      HandleMasterVerifyReply(connection, valid, repliedId);
      connection->Close();
      return;
   }
   default:
      ElectionLog(kLogError, "%1 Unexpected message of type %2", kTag, msg->GetType());
      return;
   }
}

// Tells another host whether this one is master of the election it asks about. The lengths are
// checked before anything is answered, and a malformed request closes the connection.
void ClusterElection::ReadVerifyRequest(MsgConnection* connection, MsgLib::Msg* msg) {
   static const char* const kTag = "[ClusterElection::ReadComplete]";
   const uint32_t bodyLength = msg->GetBodyLength();
   // The fixed head must be present before the election id and the length field can be read from
   // it.
   if (bodyLength < kVerifyMasterMsgHeadLength) {
      ElectionLog(kLogError,
                  "%1 Message size mismatch (%2 != %3) for KELVerifyMasterMsg - dropping message",
                  kTag, bodyLength, kVerifyMasterMsgHeadLength);
      connection->Close();
      return;
   }
   const uint64_t asked = LoadLE64(Body(*msg));
   // Added in 64 bits, because in 32 bits a stated length of 4294967295 would wrap the sum to one
   // less than the head.
   const uint64_t expected = uint64_t(kVerifyMasterMsgHeadLength) + LoadLE32(Body(*msg) + 8);
   if (bodyLength != expected) {
      ElectionLog(kLogError,
                  "%1 Message size mismatch for (%2 != %3) for KELVerifyMasterMsg hostid - "
                  "dropping message",
                  kTag, bodyLength, expected);
      connection->Close();
      return;
   }
   // The requester's id is its own word: it names the connection's peer nowhere.
   Pelion::Ref<MsgLib::Msg> reply(new MsgLib::Msg(kVerifyMasterReplyLength, kKelVerifyMasterReply));
   {
      // State and election id are read under one hold of the lock, so the flag and the id sent
      // with it describe the same moment.
      QorLocker hold(*lock);
      StoreLE32(Body(*reply), state == kMaster && electionId == asked ? 1 : 0);
      StoreLE64(Body(*reply) + 4, electionId);
   }
   try {
      connection->AsyncWrite(reply);
   } catch (const std::exception&) {
      ElectionLog(kLogError, "%1 Error sending reply", kTag);
      connection->Close();
      return;
   }
   // The request named a host the certificate may not be: nothing more is taken from it.
   // The requester waits for the answer no longer than that.
   connection->CloseOnceWritten(uint64_t(settings.masterVerifyTimeoutUs));
}

} // namespace Csi::Cluster
