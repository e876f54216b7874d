// The agent connections between master and slaves: the listener, the peer check, the slave's
// connect and hello, the master's slave records, and the messages of both roles.
#include "qor/csi/kel/cluster/ClusterManagerImpl.h"

#include "pelion/core/Clock.h"
#include "pelion/core/Exception.h"
#include "qor/common/QorLocker.h"
#include "qor/common/WorkItem.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"
#include "qor/csi/kel/cluster/ClusterSlavePinger.h"
#include "qor/csi/kel/cluster/LittleEndianBytes.h"
#include "qor/csi/kel/cluster/MasterSlaveMessages.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <vector>

namespace Csi::Cluster {

using Pelion::Service::kLogError;
using Pelion::Service::kLogInfo;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;

namespace {

constexpr int32_t kReasonInvalidCredentials = 0;
constexpr const char* kReadTag = "[ClusterManagerImpl::ReadComplete]";

const uint8_t* Body(const MsgLib::Msg& msg) {
   return reinterpret_cast<const uint8_t*>(msg.GetBody());
}

// Thumbprints as the TLS layer compares them: hex digits in either case.
bool SameThumbprint(const std::string& a, const std::string& b) {
   // The sizes are compared first because std::equal reads as many characters of b as a has. The
   // casts keep toupper defined for characters with a negative value.
   return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::toupper(static_cast<unsigned char>(x)) ==
                    std::toupper(static_cast<unsigned char>(y));
          });
}

// The 16 bytes of an IPv6 address, IPv4 ones mapped into it, so that both spellings of one
// address compare equal; false for text that is no IP address.
bool AddressBytes(const std::string& text, std::array<uint8_t, 16>& out) {
   if (inet_pton(AF_INET6, text.c_str(), out.data()) == 1) {
      return true;
   }
   // Clears whatever the failed IPv6 attempt may have left. The ff bytes at 10 and 11 with the
   // IPv4 address in the last four give the same 16 bytes as the ::ffff: spelling of that address.
   out.fill(0);
   out[10] = 0xff;
   out[11] = 0xff;
   return inet_pton(AF_INET, text.c_str(), out.data() + 12) == 1;
}

// True when `peer` is one of the addresses the host list gives its hosts.
bool InHostList(const ClusterHostList& list, const std::string& peer) {
   std::array<uint8_t, 16> wanted;
   if (!AddressBytes(peer, wanted)) {
      return false;
   }
   const Ostra::DataArray<Csi::HostInfo>* hosts = list.GetList()->GetHost();
   for (uint32_t i = 0; i < hosts->GetLength(); ++i) {
      const Csi::HostInfo* host = hosts->Get(i);
      if (host == nullptr) {
         continue;
      }
      for (const std::string& ip : host->GetIpAddress()->GetElements()) {
         std::array<uint8_t, 16> bytes;
         // Text in the list that is no IP address is passed over and matches nobody.
         if (AddressBytes(ip, bytes) && bytes == wanted) {
            return true;
         }
      }
   }
   return false;
}

std::string PeerAddress(MsgConnection& connection) {
   std::string address;
   uint32_t port = 0;
   connection.GetAddr(address, port);
   return address;
}

} // namespace

// Empty when the connection has no TLS binding. With SSL on, VerifyHost and HandleHello treat an
// empty thumbprint as untrusted.
std::string ClusterManagerImpl::PeerThumbprint(MsgConnection& connection) {
   Pelion::Ref<Pelion::System::SSLBindingInfo> binding;
   connection.GetSSLBindingInfo(binding);
   return binding ? binding->GetThumbprint() : std::string();
}

// Can be called again at any time: with an acceptor in place it does nothing. A failure marks the
// election uninitialized and schedules a retry, and a later success clears that mark.
void ClusterManagerImpl::ListenForMessages() {
   static const char* const kTag = "[ClusterManagerImpl::ListenForMessages]";
   QorLocker hold(*listenLock);
   if (acceptor) {
      return;
   }
   LogAt(kLogInfo, "%1 Listening for connections on port %2", kTag, settings.tcpPort);
   try {
      uint32_t port = settings.tcpPort;
      // The current list at each accept: a host added later is a host from then on.
      MsgLib::CreateAcceptor(
          parts.listenAddress, port,
          [this](MsgLib::Acceptor* from, MsgConnection* connection, MsgLib::DeadCallback& dead) {
             AcceptComplete(from, connection, dead);
          },
          [this](const std::string& peer) {
             Pelion::Ref<ClusterHostList> list;
             {
                // Held just long enough to take a reference, which keeps the list alive for the
                // comparison even if a new one replaces it. Until there is a list, every peer is
                // refused.
                QorLocker hold(*hostlistLock);
                list = hostList;
             }
             return list && InHostList(*list, peer);
          },
          acceptor);
      if (Election() != nullptr) {
         Election()->ClearUninitializedReason(kReasonTcpSocketsNotSetup);
      }
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError,
            "%1 Going to Uninitialized state - unable to listen for connections on port %2, "
            "error %3",
            kTag, settings.tcpPort, e);
      if (Election() != nullptr) {
         Election()->SetUninitializedReason(kReasonTcpSocketsNotSetup);
      }
      ScheduleListenRetry();
   }
}

// A port still held by a process that is ending, or an address not up yet, keeps the host out
// of the election only until the next try, not until the next host list.
void ClusterManagerImpl::ScheduleListenRetry() {
   // At least one millisecond, in microseconds: an interval of 0 gives 1000, one of 500 ms gives
   // 500000. This keeps a zero or negative setting from retrying without pause.
   const uint64_t delayUs = uint64_t(std::max<int64_t>(1, settings.clusterPollIntervalMs)) * 1000;
   // Captured by the work item, so the manager stays alive until the retry has run.
   Pelion::Ref<ClusterManagerImpl> self(this);
   // Due at its delay: one that has not run twice that late was lost, and is scheduled anew.
   Csi::UnderWay::Hold hold =
       listenRetry.Begin(2 * delayUs, [self] { self->ScheduleListenRetry(); });
   // A failed listen and a dead socket can both ask for a retry; without a hold no further work
   // item is scheduled.
   if (!hold) {
      return;
   }
   Csi::ScheduleWorkItem(
       [self, hold] {
          // Ended first: a try that fails again schedules the next one.
          Csi::UnderWay::Hold(hold).End();
          self->ListenForMessages();
       },
       delayUs, "ListenRetry");
}

void ClusterManagerImpl::AcceptComplete(MsgLib::Acceptor*, MsgConnection* connection,
                                        MsgLib::DeadCallback& dead) {
   static const char* const kTag = "[ClusterManagerImpl::AcceptComplete]";
   // No connection means the listening socket itself failed.
   if (connection == nullptr) {
      LogAt(kLogError, "%1 Listening socket died - going to uninitialized", kTag);
      QorLocker hold(*listenLock);
      // A second report finds the acceptor gone and does nothing more. Clearing it matters: with
      // one still set, ListenForMessages would return at once and the retry would not listen
      // again.
      if (acceptor) {
         acceptor->Close();
         acceptor = nullptr;
         if (Election() != nullptr) {
            Election()->SetUninitializedReason(kReasonTcpSocketsNotSetup);
         }
         ScheduleListenRetry();
      }
      return;
   }
   if (!VerifyHost(*connection)) {
      LogAt(kLogWarning, "%1 Failed to verify host %2 (%3) - closing connection", kTag,
            connection->GetPeerId(), PeerAddress(*connection));
      // Left without a dead-connection callback, the layer never reads it.
      connection->Close();
      return;
   }
   // Set only for a connection that passed the check, so a refused one does not reach
   // DeadSlaveCnx.
   dead = [this](MsgConnection* gone) { DeadSlaveCnx(gone); };
}

// An incoming connection is checked against every trusted thumbprint (its host id comes later,
// with its hello, which is checked again); an outgoing one, whose peer id is the host it was
// opened to, against that host's own thumbprint.
bool ClusterManagerImpl::VerifyHost(MsgConnection& connection) {
   static const char* const kTag = "[ClusterManagerImpl::VerifyHost]";
   if (!settings.useSsl) {
      return true;
   }
   const std::string address = PeerAddress(connection);
   const std::string peerId = connection.GetPeerId();
   const std::string thumbprint = PeerThumbprint(connection);
   bool trusted = false;
   // An empty thumbprint stays untrusted. It must not reach the comparison, where two empty
   // strings would count as equal; for the same reason a host recorded without a thumbprint is
   // refused below.
   if (!thumbprint.empty()) {
      QorLocker hold(*hostlistLock);
      if (!peerId.empty()) {
         Pelion::Ref<ClusterHostInfo> host;
         trusted = hostList && hostList->GetHostInfo(peerId, host) &&
                   !host->GetHost()->GetSslThumbprint().empty() &&
                   SameThumbprint(host->GetHost()->GetSslThumbprint(), thumbprint);
      } else if (hostList) {
         for (const std::string& known : hostList->GetTrustedThumbprints()) {
            trusted = trusted || SameThumbprint(known, thumbprint);
         }
      }
   }
   // hostlistLock is released by now, so it is not held while RemoveBadIP or AddBadIP takes
   // badIPLock.
   if (trusted) {
      // A good certificate clears the earlier credential mark at once instead of waiting out the
      // time. A mark for failed connects is left alone.
      RemoveBadIP(address, kReasonInvalidCredentials);
      return true;
   }
   LogAt(kLogInfo, "%1 Untrusted thumbprint (%2) for host %3 (%4)- failing verify", kTag,
         thumbprint, peerId, address);
   AddBadIP(address, kReasonInvalidCredentials);
   return false;
}

// Checks the master against the host list, connects, records the connection, sends the hello and
// starts reading. It fills its output and returns true only when all of that worked; a failure
// after the connect undoes the recording and closes the connection.
bool ClusterManagerImpl::ConnectToMaster(const std::string& address, int32_t port,
                                         uint64_t joinElectionId, const std::string& masterHostId,
                                         Pelion::Ref<ClusterMaster>& out) {
   static const char* const kTag = "[ClusterManagerImpl::ConnectToMaster]";
   LogAt(kLogInfo, "%1 Connecting to master %2 @ %3:%4", kTag, masterHostId, address, port);
   std::string thumbprint;
   if (!GetHostThumbprint(masterHostId, thumbprint)) {
      LogAt(kLogWarning, "%1 Master %2 has been removed from the host list - aborting connect",
            kTag, masterHostId);
      return false;
   }
   // With SSL on there would be nothing to check the master's certificate against.
   if (settings.useSsl && thumbprint.empty()) {
      LogAt(kLogWarning, "%1 Master %2 has no ssl thumbprint - aborting connect", kTag,
            masterHostId);
      return false;
   }
   Pelion::Ref<MsgConnection> connection;
   try {
      MsgLib::Connect(
          masterHostId, thumbprint, address, port, uint32_t(settings.masterConnectTimeoutMs),
          [this](MsgConnection* gone) { MasterShutdown(gone); }, connection);
   } catch (const Pelion::Exception& e) {
      LogAt(kLogError, "%1 Couldn't connect to master %2", kTag, e);
      return false;
   }
   RemoveBadIP(address, kReasonInvalidCredentials);
   {
      // Recorded before the first read, so that a confirmation right behind the hello counts.
      QorLocker hold(*clusterLock);
      // Reset for each connection, so that a confirmation from an earlier master does not count
      // for this one.
      receivedMasterConfirm = false;
      masterConnection = connection;
   }
   std::string ownId;
   GetHostId(ownId);
   // The id comes last and has no fixed length, so the body is the fixed part plus the id: with an
   // id of 36 characters it is kHelloIdOffset + 36 bytes.
   Pelion::Ref<MsgLib::Msg> hello =
       new MsgLib::Msg(kHelloIdOffset + uint32_t(ownId.size()), KEL_SM_SLAVE_MSG);
   uint8_t* body = reinterpret_cast<uint8_t*>(hello->GetBody());
   // Leaves the UUID flag and bytes at zero when this host has no UUID to give; HandleHello takes
   // a flag other than 1 as none.
   std::memset(body, 0, hello->GetBodyLength());
   StoreLE64(body, joinElectionId);
   OrfsHostUuid uuid;
   if (parts.orfs != nullptr && parts.orfs->GetHostUUID(uuid) == 0) {
      body[kHelloUuidFlagOffset] = 1;
      std::memcpy(body + kHelloUuidOffset, uuid.bytes.data(), uuid.bytes.size());
   }
   // The length and election id are stored little-endian, so both ends read the same numbers
   // whatever their byte order.
   StoreLE32(body + kHelloIdLengthOffset, uint32_t(ownId.size()));
   std::memcpy(body + kHelloIdOffset, ownId.data(), ownId.size());

   bool sent = false;
   try {
      connection->AsyncWrite(hello);
      // Serves only to choose the log line: set means the hello was handed over and the read
      // failed.
      sent = true;
      connection->AsyncRead();
   } catch (const Pelion::Exception& e) {
      if (sent) {
         LogAt(kLogInfo, "%1 Error from AsyncRead on master connection: %2", kTag, e);
      } else {
         LogAt(kLogInfo, "%1 Error %2 sending to master ", kTag, e);
      }
      {
         QorLocker hold(*clusterLock);
         // Another connect may have recorded a newer connection meanwhile, which must not be
         // cleared.
         if (masterConnection == connection) {
            masterConnection = nullptr;
         }
      }
      // Called after clusterLock is released, since handlers such as HandleMasterConfirm and
      // HandleTimestamp need that lock to finish.
      connection->CloseAndWait();
      return false;
   }
   LogAt(kLogInfo, "%1 Connected to master @ %2", kTag, masterHostId);
   out = new ClusterMaster(connection, masterHostId);
   // Starts the optional measurement with ping number 1. HandlePingReply sends each later one when
   // the reply to the one before arrives.
   if (settings.testPingsToSend != 0) {
      SendTestPing(*connection, Pelion::System::GetMonotonicTime(), 0);
   }
   return true;
}

void ClusterManagerImpl::MasterShutdown(MsgConnection*) {
   if (Election() != nullptr) {
      Election()->MasterShutdown();
   }
}

// The body holds the start time in bytes 0 to 7, the series length in 8 to 11 and this ping's
// number in 12 to 15, then zero padding. The start time is that of the first ping and is passed
// along unchanged, so the last reply gives the time of the whole series.
void ClusterManagerImpl::SendTestPing(MsgConnection& connection, uint64_t start, uint32_t sent) {
   // A negative size setting means no padding rather than a huge unsigned length.
   const uint32_t padding = uint32_t(std::max<int64_t>(settings.testPingSize, 0));
   Pelion::Ref<MsgLib::Msg> ping = new MsgLib::Msg(kPingBodyLength + padding, KEL_PING_MSG);
   uint8_t* body = reinterpret_cast<uint8_t*>(ping->GetBody());
   std::memset(body, 0, ping->GetBodyLength());
   StoreLE64(body, start);
   StoreLE32(body + 8, uint32_t(settings.testPingsToSend));
   StoreLE32(body + 12, sent + 1);
   try {
      connection.AsyncWrite(ping);
   } catch (const Pelion::Exception&) {
      // A test ping is only a measurement.
   }
}

// Master side: a slave introduces itself.
void ClusterManagerImpl::HandleHello(MsgConnection* connection, MsgLib::Msg* msg) {
   const uint8_t* body = Body(*msg);
   const uint32_t idLength = LoadLE32(body + kHelloIdLengthOffset);
   const std::string claimedId(reinterpret_cast<const char*>(body + kHelloIdOffset), idLength);
   // IsSlaveConnection, HandleHeartbeatReply and DeadSlaveCnx look up the slave record by this id,
   // so a connection without it would match none.
   connection->SetPeerId(claimedId);
   const std::string address = PeerAddress(*connection);

   Pelion::Ref<ClusterHostList> list = GetHostListRef();
   Pelion::Ref<ClusterHostInfo> host;
   // Closed without a bad address mark: a host not in this list may simply be missing from it so
   // far.
   if (!list || !list->GetHostInfo(claimedId, host)) {
      LogAt(kLogVerbose, "%1 Unknown host %2 - closing connection", kReadTag, claimedId);
      connection->Close();
      return;
   }
   // The certificate decides who the peer is: a hello names only a host whose thumbprint the
   // connection presented.
   if (settings.useSsl) {
      const std::string thumbprint = PeerThumbprint(*connection);
      const std::string& expected = host->GetHost()->GetSslThumbprint();
      // The empty cases come first because two empty thumbprints would compare as equal.
      if (thumbprint.empty() || expected.empty() || !SameThumbprint(thumbprint, expected)) {
         LogAt(kLogWarning,
               "%1 Hello claiming host %2 with thumbprint (%3) from %4 does not match the "
               "host's - closing connection",
               kReadTag, claimedId, thumbprint, address);
         AddBadIP(address, kReasonInvalidCredentials);
         connection->Close();
         return;
      }
   }
   LogAt(kLogVerbose, "KEL_SM_SLAVE_MSG with id %1 (%2)", claimedId, address);

   bool hasUuid = body[kHelloUuidFlagOffset] == 1;
   OrfsHostUuid uuid;
   std::memcpy(uuid.bytes.data(), body + kHelloUuidOffset, uuid.bytes.size());
   // Held to the end, so the counter, the election id given to the record and its entry in
   // newSlaves belong together.
   QorLocker hold(*clusterLock);
   ++slaveCounter;
   if (hasUuid) {
      std::string mac;
      if (parts.orfs != nullptr && parts.orfs->GetMacAddrFromUUID(uuid, mac) == 0) {
         LogAt(kLogVerbose, "%1 mac addr in UUID for host %2 is %3", kReadTag, claimedId, mac);
      } else {
         // A UUID that gives no MAC address is dropped, and the slave is recorded as one that sent
         // none.
         hasUuid = false;
         LogAt(kLogVerbose,
               "%1 Couldn't get mac addr out of UUID for host %2 - ignoring since not on 5.0+ "
               "host",
               kReadTag, claimedId);
      }
   } else {
      LogAt(kLogVerbose, "%1 No UUID for host %2", kReadTag, claimedId);
   }
   Pelion::Ref<ClusterSlave> slave;
   // Uses the list the host was just found in, not the current one, which may have been replaced
   // since and no longer name it.
   MakeSlave(list, claimedId, connection, electionId, hasUuid ? &uuid : nullptr, slave);
   newSlaves.push_back(slave);
   // The new slave is only queued here. The wake-up lets a thread waiting on clusterLock take it
   // in without sitting out its wait.
   clusterLock->Broadcast();
}

// Takes no lock itself although it changes slaves, which the other methods use under clusterLock,
// so the caller must hold it. A host that is already registered has its old record retired first,
// so there is one record per host id.
void ClusterManagerImpl::AddSlave(const Pelion::Ref<ClusterSlave>& slave) {
   auto found = slaves.find(slave->GetHostId());
   if (found != slaves.end()) {
      LogAt(kLogError, "Slave %1 is already registered", slave->GetHostId());
      // Keeps the old record alive through the calls below, after the map may have let go of it.
      Pelion::Ref<ClusterSlave> old = found->second;
      // A record still live gets its change of state queued before it is dropped, so that the end
      // of the old connection is reported and not just replaced.
      if (old->GetState() == ClusterSlave::SlaveState::Live) {
         old->MarkUnreachableOrDead();
         AddSlaveStateChange(old, uint32_t(1));
      }
      DropSlave(old);
   }
   LogAt(kLogVerbose, "ClusterManagerImpl::AddSlave: Adding slave @ %1", slave->GetHostId());
   slaves[slave->GetHostId()] = slave;
}

void ClusterManagerImpl::DeadSlaveCnx(MsgConnection* connection) {
   QorLocker hold(*clusterLock);
   LogAt(kLogInfo, "DeadSlaveCnx: Dead connection");
   auto found = slaves.find(connection->GetPeerId());
   // The record of a host that connected again holds a newer connection than this one.
   if (found != slaves.end() && found->second->GetConnection() == connection) {
      found->second->SetDeadConnection();
   }
}

// Leaves the output as it was when this host is not a slave, so callers should pass in an empty
// reference.
void ClusterManagerImpl::GetMaster(Pelion::Ref<RemoteHost>& out) {
   QorLocker hold(*clusterLock);
   if (electionState == kSlave) {
      out = master.Get();
   }
}

bool ClusterManagerImpl::GetMasterConnection(Pelion::Ref<MsgConnection>& out) {
   QorLocker hold(*clusterLock);
   if (electionState != kSlave || !master) {
      return false;
   }
   out = master->GetConnection();
   // A master record without a connection also gives false, so true means the output can be used.
   return bool(out);
}

// Adds to the map it is given without clearing it. On a host that is not master the map stays as
// it was.
void ClusterManagerImpl::GetSlaves(RemoteHostMap& out) {
   QorLocker hold(*clusterLock);
   if (electionState != kMaster) {
      LogAt(kLogVerbose, "GetSlaves: I am not master");
      return;
   }
   for (const auto& entry : slaves) {
      out[entry.first] = entry.second.Get();
   }
}

bool ClusterManagerImpl::IsSlaveConnection(MsgConnection* connection) {
   QorLocker hold(*clusterLock);
   auto found = slaves.find(connection->GetPeerId());
   // The id alone is not enough: after a reconnect, the older connection carries the same id but
   // is no longer the slave's.
   if (found != slaves.end() && found->second->GetConnection() == connection) {
      return true;
   }
   // A hello already checked that the main loop has not taken in yet: its host's election
   // made it a slave, and it may send as one before the next pass.
   return std::any_of(newSlaves.begin(), newSlaves.end(),
                      [&](const auto& slave) { return slave->GetConnection() == connection; });
}

bool ClusterManagerImpl::IsMasterConnection(MsgConnection* connection) {
   QorLocker hold(*clusterLock);
   // Compares the connection itself, not its peer id, so an earlier connection to the same master
   // does not pass.
   return masterConnection && masterConnection.Get() == connection;
}

void ClusterManagerImpl::HandleMasterConfirm() {
   QorLocker hold(*clusterLock);
   // ConnectToMaster resets this flag for every connection. The broadcast wakes a thread waiting
   // on clusterLock for the confirmation.
   receivedMasterConfirm = true;
   clusterLock->Broadcast();
}

void ClusterManagerImpl::HandleMasterHeartbeat(MsgConnection* connection) {
   if (Election() != nullptr) {
      Election()->MasterHeartbeat();
   }
   try {
      // The reply has no body: its arrival is the whole message, and the master finds the slave by
      // the connection.
      connection->AsyncWrite(new MsgLib::Msg(0, KEL_SM_HEARTBEAT_REPLY_MSG));
   } catch (const Pelion::Exception&) {
      // The master's heartbeat timer notices a slave that stops answering.
   }
}

void ClusterManagerImpl::HandleTimestamp(MsgLib::Msg* msg) {
   const int64_t masterTime = int64_t(LoadLE64(Body(*msg)));
   // Read before waiting for clusterLock, so that the wait does not end up in the difference.
   const int64_t localTime = Pelion::System::GetWallClockUs();
   QorLocker hold(*clusterLock);
   // Local minus master, so a positive value means this host's clock is ahead: 1250000 here
   // against 1000000 there gives 250000. The unsigned subtraction wraps instead of overflowing,
   // whatever time the master sends, and the cast brings the sign back.
   slaveMasterTimeDiff = int64_t(uint64_t(localTime) - uint64_t(masterTime));
}

void ClusterManagerImpl::HandleHeartbeatReply(MsgConnection* connection) {
   QorLocker hold(*clusterLock);
   auto found = slaves.find(connection->GetPeerId());
   // A late reply on a replaced connection must not make the slave's newer connection look alive.
   if (found == slaves.end() || found->second->GetConnection() != connection) {
      LogAt(kLogVerbose, "Heartbeat message from non-slave");
      return;
   }
   found->second->HeartbeatReplyReceived();
}

void ClusterManagerImpl::HandlePing(MsgConnection* connection, MsgLib::Msg* msg) {
   Pelion::Ref<MsgLib::Msg> reply = new MsgLib::Msg(kPingBodyLength, KEL_PING_REPLY_MSG);
   // Only the fixed part is returned, without the padding. The start time, series length and
   // number go back as received, so the sender need not remember anything between pings.
   std::memcpy(reply->GetBody(), msg->GetBody(), kPingBodyLength);
   try {
      connection->AsyncWrite(reply);
   } catch (const Pelion::Exception&) {
      connection->Close();
   }
}

void ClusterManagerImpl::HandlePingReply(MsgConnection* connection, MsgLib::Msg* msg) {
   const uint8_t* body = Body(*msg);
   const uint64_t start = LoadLE64(body);
   const uint32_t seriesLength = LoadLE32(body + 8);
   const uint32_t number = LoadLE32(body + 12);
   // In a series of 3, the replies numbered 1 and 2 send pings 2 and 3, and reply 3 logs the
   // result. Setting the number of pings to 0 stops a series under way.
   if (number < seriesLength && settings.testPingsToSend > 0) {
      SendTestPing(*connection, start, number);
   } else if (number == seriesLength) {
      const uint64_t took = Pelion::System::GetMonotonicTime() - start;
      const uint64_t count = uint64_t(std::max<int64_t>(settings.testPingsToSend, 0));
      // The test for zero matters because the setting may have been changed to 0 while the last
      // ping was on its way.
      LogAt(kLogVerbose, "%1 %2 byte pings took %3 us avg %4 us", settings.testPingsToSend,
            settings.testPingSize, took, count == 0 ? 0 : took / count);
   }
}

// The slave records.

bool ClusterManagerImpl::MakeSlave(const Pelion::Ref<ClusterHostList>& list, const std::string& id,
                                   MsgConnection* connection, uint64_t forElection,
                                   const OrfsHostUuid* uuid, Pelion::Ref<ClusterSlave>& out) {
   Pelion::Ref<ClusterHostInfo> host;
   if (!list || !list->GetHostInfo(id, host)) {
      return false;
   }
   // The record gets a clone of the host's information, apart from the list's own object. A slave
   // made without a connection has 0 as its connect time.
   out = new ClusterSlave(*this, slaveCounter, connection,
                          static_cast<Csi::HostInfo*>(host->GetHost()->Clone()),
                          host->GetAddresses(), forElection,
                          connection != nullptr ? Pelion::System::GetMonotonicTime() : 0, uuid);
   return true;
}

void ClusterManagerImpl::CreateSlavePinger(const ClusterPing::AddressList& addresses,
                                           const std::string& id,
                                           Pelion::Ref<ClusterSlavePinger>& out) {
   CreateClusterSlavePinger(*clusterPing, addresses, id, pingReplyHandler, out);
}

// Turns the enum into the number the change list stores and passes on to the other overload, which
// does the locking.
void ClusterManagerImpl::AddSlaveStateChange(ClusterSlave& slave,
                                             Csi::SlaveInfo::SlaveState state) {
   AddSlaveStateChange(Pelion::Ref<ClusterSlave>(&slave), uint32_t(state));
}

void ClusterManagerImpl::HandleSlaveFailure(ClusterSlave& slave) {
   // Only marks the slave. No state change is queued here, unlike in AddSlave.
   slave.MarkUnreachableOrDead();
}

// With clusterLock held.
void ClusterManagerImpl::ReleaseSlaveMountHosts(ClusterSlave& slave) {
   // The flag makes this run once per slave record, so a repeated call does not go through the
   // datastores again.
   if (slave.AreMountHostsRemoved()) {
      return;
   }
   slave.SetMountHostsRemoved();
   // Collected first and deleted afterwards, because deleting a datastore inside the loop would
   // pull the map entry from under the iteration.
   std::vector<std::string> unmounted;
   for (const auto& [path, datastore] : datastores) {
      datastore->RemoveMountHost(slave);
      // A datastore stays while this host mounts it or another mount host remains; it goes when
      // the slave just removed was the last.
      if (!datastore->IsMountedLocally() && datastore->GetMountHostCount() == 0) {
         unmounted.push_back(path);
      }
   }
   for (const std::string& path : unmounted) {
      // Looked up again by path, so no iterator has to outlive an earlier deletion.
      DeleteDatastore(datastores.find(path));
   }
}

void ClusterManagerImpl::AddSlaveStateChange(const Pelion::Ref<ClusterSlave>& slave,
                                             const Pelion::Optional<uint32_t>& state) {
   // The change lists have a lock of their own, apart from clusterLock, so a change can be queued
   // by a caller that already holds clusterLock.
   QorLocker hold(*changeListLock);
   slaveStateChanges.push_back(new SlaveStateChange(slave, state));
}

void ClusterManagerImpl::AddSlavePowerOnListChange(
    const Pelion::Ref<SlavePowerOnListChange>& change) {
   // The same lock as for the state changes, so both lists can be read together under one hold.
   QorLocker hold(*changeListLock);
   slavePowerOnListChanges.push_back(change);
}

} // namespace Csi::Cluster
