// Building, sending and receiving election datagrams: the receiving checks and the version
// exchange that rides on every datagram.
#include "qor/csi/kel/cluster/ClusterElection.h"

#include "pelion/core/Clock.h"
#include "pelion/core/SystemError.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/cluster/ElectionLogger.h"

#include <cstring>
#include <netdb.h>
#include <netinet/in.h>

namespace Csi::Cluster {
namespace {

using Pelion::System::GetErrorText;

// Fills election datagrams from a locked snapshot of the election's state, sends them to every
// destination and filters what arrives. ReadMsg loops over the transport until CheckReceived
// accepts a datagram, the deadline passes or the election stops. On the way, CheckVersions
// compares the sender's version numbers with ours: a newer one goes to the version callback, an
// older one is answered with a version message. The lock covers only copies and comparisons of
// shared state, so sends, receives and the callback run without it.
constexpr size_t kHostBufferSize = 100;

} // namespace

// Fills everything except the time left, which the caller sets. The sequence stays 0 here because
// SendAll numbers each copy as it goes out.
void ClusterElection::BuildMsg(ElectionDatagram& datagram, uint32_t type, uint64_t id) {
   std::string faultDomain;
   std::string localId;
   uint64_t ours[ElectionDatagram::kVersionCount];
   {
      // Domain, host id and versions are copied under one lock so that they belong together. The
      // block ends before GetGoodness, which takes the lock itself.
      QorLocker hold(*lock);
      if (hostList && hostList->GetList() != nullptr) {
         faultDomain = hostList->GetList()->GetFaultDomainId();
      }
      localId = hostId;
      std::memcpy(ours, versions, sizeof ours);
   }
   datagram.SetType(type);
   datagram.SetBuildNumber(settings.buildNumber);
   datagram.SetSequence(0);
   datagram.SetFaultDomainId(faultDomain);
   datagram.SetHostId(localId);
   datagram.SetElectionId(id);
   datagram.SetGoodness(GetGoodness());
   datagram.SetTcpPort(uint32_t(settings.tcpPort));
   for (size_t i = 0; i < ElectionDatagram::kVersionCount; ++i) {
      datagram.SetVersion(i, ours[i]);
   }
   datagram.SetTiviqOnly(tiviqOnly);
}

// Refreshes the versions of a datagram built earlier, under one lock so that the whole set is from
// the same moment.
void ClusterElection::CopyVersionsInto(ElectionDatagram& datagram) {
   QorLocker hold(*lock);
   for (size_t i = 0; i < ElectionDatagram::kVersionCount; ++i) {
      datagram.SetVersion(i, versions[i]);
   }
}

void ClusterElection::SendAll(ElectionMsg& record) {
   Destinations targets;
   {
      // The copied Refs keep the targets alive if the list is replaced during sending, and the
      // lock is not held across network calls.
      QorLocker hold(*lock);
      targets = destinations;
   }
   // The flag may have changed since the record was built; every datagram carries it.
   record.datagram.SetTiviqOnly(tiviqOnly);
   for (const Pelion::Ref<SendToInfo>& target : targets) {
      // Each destination uses up its own number: with the counter at 40 and three targets, they
      // get 40, 41 and 42.
      const uint64_t sequence = sendCounter++;
      record.datagram.SetSequence(sequence);
      if (settings.debugLevel > 1) {
         ElectionLog(kLogInfo, "%1 sending type %2 #%3 to %4", "[ClusterElection::SendAll]",
                     record.datagram.GetType(), sequence, target->GetIp());
      }
      const int error = transport->SendTo(record.datagram.Data(), kElectionMsgSize,
                                          target->GetAddress(), target->GetLength());
      std::string prefix;
      // ShouldLog is reached only after a failure, so successful sends never touch the throttle. A
      // failed target does not stop the sends to the rest.
      if (error != 0 && ipErrors.ShouldLog(target->GetIp(), settings.ipErrorLogThrottleLevel,
                                           settings.ipErrorLogIntervalUs, prefix)) {
         ElectionLog(kLogError, "%1 %2sendto %3 failed: %4", "[ClusterElection::SendAll]", prefix,
                     target->GetIp(), GetErrorText(error));
      }
   }
}

// Returns false on stop, on timeout or when the transport yields no datagram. The deadline is an
// absolute monotonic time, so a stream of rejected datagrams cannot extend the wait.
bool ClusterElection::ReadMsg(ElectionMsg& record, uint64_t deadline) {
   for (;;) {
      if (stopping || Pelion::System::GetMonotonicTime() >= deadline) {
         return false;
      }
      // A fresh record for each attempt, so the caller's record changes only when a datagram is
      // accepted.
      ElectionMsg incoming;
      size_t length = 0;
      sockaddr_storage source{};
      socklen_t sourceLength = 0;
      if (transport->Receive(incoming.datagram.Data(), kElectionMsgSize, deadline,
                             settings.debugLevel, stopping, length, source,
                             sourceLength) != ElectionTransport::Received::kDatagram) {
         return false;
      }
      if (CheckReceived(incoming, length, source, sourceLength, state)) {
         record = incoming;
         return true;
      }
   }
}

// Logs a rejected datagram, throttled by sender address. The format's %2 to %4 take a, b and c in
// that order, and a format may leave some of them out.
void ClusterElection::NoteBadSender(const std::string& ip, int32_t level, const char* format,
                                    const std::string& a, const std::string& b,
                                    const std::string& c) {
   std::string prefix;
   if (ipErrors.ShouldLog(ip, settings.ipErrorLogThrottleLevel, settings.ipErrorLogIntervalUs,
                          prefix)) {
      ElectionLog(level, format, prefix, a, b, c, ip);
   }
}

bool ClusterElection::CheckReceived(ElectionMsg& record, size_t length,
                                    const sockaddr_storage& source, socklen_t sourceLength,
                                    uint32_t receiverState) {
   // The address text comes first because every later rejection is throttled and logged by it.
   if (!AddrToString(source, sourceLength, record.ip)) {
      ElectionLog(kLogError, "[ClusterElection::ReadMsg] Error mapping sockaddr to ipaddr - "
                             "dropping packet");
      return false;
   }
   const ElectionDatagram& datagram = record.datagram;
   // %1 the repeat prefix, %5 the sender's IP text.
   if (length != kElectionMsgSize) {
      // The size is checked before any field is read, since a short datagram would leave fields
      // unfilled.
      NoteBadSender(record.ip, kLogError, "%1Bad msg length (%2 != %3) from %5",
                    std::to_string(length), std::to_string(kElectionMsgSize));
      return false;
   }
   // The length field comes from the network, so it is bounded before GetHostId is used below.
   if (datagram.GetHostIdLength() > kElectionMaxIdLength) {
      NoteBadSender(record.ip, kLogError, "%1Bad hostid length %2 from %5",
                    std::to_string(datagram.GetHostIdLength()));
      return false;
   }
   if (datagram.GetBuildNumber() != settings.buildNumber) {
      NoteBadSender(
          record.ip, kLogWarning, "%1Build mismatch (%2 != %3) from host %5 - dropping message",
          std::to_string(datagram.GetBuildNumber()), std::to_string(settings.buildNumber));
      return false;
   }
   Pelion::Ref<ClusterHostList> list;
   {
      // Takes a Ref to the list under the lock, so the domain check and the membership check below
      // use the same list even if it is replaced meanwhile.
      QorLocker hold(*lock);
      list = hostList;
   }
   const std::string ourDomain =
       list && list->GetList() != nullptr ? list->GetList()->GetFaultDomainId() : "";
   if (!datagram.SameFaultDomain(ourDomain)) {
      NoteBadSender(record.ip, kLogError, "ReadMsg: %1Wrong fault domain ID: %2 != %3 from %5",
                    datagram.GetFaultDomainId(), ourDomain);
      return false;
   }
   if (settings.debugLevel > 1) {
      ElectionLog(kLogInfo, "ReadMsg: Received type %1 #%2 from %3", datagram.GetType(),
                  datagram.GetSequence(), record.ip);
   }
   record.hostId = datagram.GetHostId();
   int32_t badKind = -1;
   if (owner.IsBadIP(record.ip, badKind)) {
      const char* reason = badKind == 0   ? "Invalid Credentials"
                           : badKind == 1 ? "Not Reachable"
                                          : "UNKNOWN";
      NoteBadSender(record.ip, kLogWarning,
                    "ReadMsg: %1Received message from bad ip %5(Reason = %2)- dropping", reason);
      return false;
   }
   // Versions are compared before host list membership, so a host missing from our list can still
   // reveal that one side's list is out of date.
   CheckVersions(record, source, sourceLength, receiverState);
   // Version messages have done their work by now and never reach ReadMsg's caller.
   if (datagram.GetType() == kHostListVersionMsg) {
      return false;
   }
   if (list && list->Contains(record.hostId)) {
      return true;
   }
   NoteBadSender(record.ip, kLogWarning, "%1Host %2 @ %5 isn't in the host list", record.hostId);
   return false;
}

void ClusterElection::CheckVersions(const ElectionMsg& record, const sockaddr_storage& source,
                                    socklen_t sourceLength, uint32_t receiverState) {
   // Only a slave or master compares every version; in other states just index 0, the host list,
   // is compared.
   const uint32_t count =
       receiverState == kSlave || receiverState == kMaster ? ElectionDatagram::kVersionCount : 1;
   bool behind = false;
   for (uint32_t i = 0; i < count; ++i) {
      // The call stands left of the || so that it runs for every index. The other way round, the
      // first older version would skip the remaining checks and their callbacks.
      behind = CheckVersion(i, record) || behind;
   }
   if (!behind) {
      return;
   }
   ElectionDatagram reply;
   // One reply carries all our versions, however many the sender lacks, and goes to the datagram's
   // source address rather than to the destination list.
   BuildMsg(reply, kHostListVersionMsg, 0);
   reply.SetTimeLeft(0);
   const int error = transport->SendTo(reply.Data(), kElectionMsgSize,
                                       reinterpret_cast<const sockaddr*>(&source), sourceLength);
   if (error != 0) {
      ElectionLog(kLogError, "CheckVersions: sendto failed: %1", GetErrorText(error));
   }
}

// Returns true only when the sender is older and should get a reply. With ours at 7, a peer at 5
// gives true; a peer at 9 gives false and triggers the callback.
bool ClusterElection::CheckVersion(uint32_t index, const ElectionMsg& record) {
   const int64_t theirs = int64_t(record.datagram.GetVersion(index));
   int64_t ours = 0;
   VersionCallback callback;
   {
      QorLocker hold(*lock);
      ours = int64_t(versions[index]);
      if (theirs > ours) {
         ElectionLog(kLogVerbose, "CheckVersion: Version[%1] Other host GT : %2 > %3", index,
                     theirs, ours);
         // A pending change that already reaches the sender's version makes a fetch needless: ours
         // 5, pending 8 and theirs 7 ends here without a callback.
         if (versionsPending && int64_t(pendingVersions[index]) >= theirs) {
            ElectionLog(kLogVerbose, "CheckVersion: Pending version change %1 >= %2",
                        int64_t(pendingVersions[index]), theirs);
            return false;
         }
         // Copied under the lock and called after its release, so the callback may call back into
         // the election.
         callback = versionCallback;
      }
   }
   if (theirs > ours) {
      if (callback) {
         callback(index, uint64_t(theirs), record.hostId, record.ip,
                  int32_t(record.datagram.GetTcpPort()));
      }
      return false;
   }
   // A version message is never answered with another one. Otherwise two hosts that are each older
   // in a different version would keep replying to each other.
   if (theirs < ours && record.datagram.GetType() != kHostListVersionMsg) {
      ElectionLog(kLogVerbose, "CheckVersion: Version[%1] Other host Less : %2 < %3", index, theirs,
                  ours);
      return true;
   }
   return false;
}

bool ClusterElection::AddrToString(const sockaddr_storage& address, socklen_t length,
                                   std::string& out) {
   static const char* const kTag = "[ClusterElection::AddrToString]";
   sockaddr_storage plain = address;
   // A length of 8 is raised to 16, the size of an IPv4 socket address, and anything larger than
   // the storage is cut to fit it.
   socklen_t plainLength = length == 8 ? 16 : length;
   if (plainLength > sizeof plain) {
      plainLength = sizeof plain;
   }
   if (plain.ss_family == AF_INET6 && plainLength >= sizeof(sockaddr_in6)) {
      const auto* six = reinterpret_cast<const sockaddr_in6*>(&address);
      // An IPv4 peer seen through an IPv6 socket is rewritten as plain IPv4, from the last four of
      // the sixteen address bytes. Its text then has the usual dotted form, which matters because
      // bad-address lookups and log throttling go by that text.
      if (IN6_IS_ADDR_V4MAPPED(&six->sin6_addr)) {
         sockaddr_in four{};
         four.sin_family = AF_INET;
         four.sin_port = six->sin6_port;
         std::memcpy(&four.sin_addr, six->sin6_addr.s6_addr + 12, 4);
         std::memset(&plain, 0, sizeof plain);
         std::memcpy(&plain, &four, sizeof four);
         plainLength = sizeof four;
      }
   }
   char host[kHostBufferSize];
   // NI_NUMERICHOST yields the numeric address without a name lookup, so receiving does not wait
   // on DNS.
   const int result = getnameinfo(reinterpret_cast<const sockaddr*>(&plain), plainLength, host,
                                  sizeof host, nullptr, 0, NI_NUMERICHOST);
   if (result == EAI_SYSTEM) {
      ElectionLog(kLogError, "%1 getnameinfo failed: %2", kTag, GetErrorText(errno));
      return false;
   }
   if (result != 0) {
      // Takes the first eight bytes of the address structure, only to show them in the log.
      uint64_t head = 0;
      std::memcpy(&head, &plain, sizeof head);
      ElectionLog(kLogError, "%1 getnameinfo failed with error %2, addrLen %3, family %4 addr %5",
                  kTag, result, uint32_t(length), int32_t(plain.ss_family), head);
      return false;
   }
   out = host;
   return true;
}

} // namespace Csi::Cluster
