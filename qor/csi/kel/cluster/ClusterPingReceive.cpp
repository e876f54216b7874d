// The ping engine's reply path: packets read from its sockets, matched to its pingers by the
// payload they carry back.
#include "qor/csi/kel/cluster/ClusterPing.h"

#include "pelion/core/Exception.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"
#include "qor/csi/kel/cluster/ClusterPingData.h"

namespace Csi::Cluster {

namespace {

using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;

constexpr size_t kReceiveBufferSize = 1000;

} // namespace

void ClusterPing::WatchIpv4() {
   Pelion::Ref<ClusterPing> self(this);
   sockets->WatchReadable(
       ipv4Socket, [self] { self->Ipv4Callback(); }, ipv4Poll);
}

void ClusterPing::WatchIpv6() {
   Pelion::Ref<ClusterPing> self(this);
   sockets->WatchReadable(
       ipv6Socket, [self] { self->Ipv6Callback(); }, ipv6Poll);
}

void ClusterPing::Ipv4Callback() {
   ReceiveAndWatchAgain(false, "[ClusterPing::Ipv4Callback]");
}

void ClusterPing::Ipv6Callback() {
   ReceiveAndWatchAgain(true, "[ClusterPing::Ipv6Callback]");
}

void ClusterPing::ReceiveAndWatchAgain(bool ipv6, const char* tag) {
   uint8_t buffer[kReceiveBufferSize];
   const int socket = ipv6 ? ipv6Socket : ipv4Socket;
   for (ssize_t size; (size = sockets->Receive(socket, buffer, sizeof buffer)) >= 1;) {
      if (ipv6) {
         ReceivedIpv6Packet(buffer, size_t(size));
      } else {
         ReceivedIpv4Packet(buffer, size_t(size));
      }
   }
   QorLocker hold(*lock);
   Pelion::Ref<Pelion::System::ScheduledItem>& poll = ipv6 ? ipv6Poll : ipv4Poll;
   if ((ipv6 ? ipv6Pending : ipv4Pending) < 1) {
      poll = nullptr;
      return;
   }
   try {
      if (ipv6) {
         WatchIpv6();
      } else {
         WatchIpv4();
      }
   } catch (const Pelion::Exception& e) {
      LogAt(kLogWarning, "%1: Failed to schedule poll callback %2", tag, e);
      poll = nullptr;
   }
}

void ClusterPing::ReceivedIpv4Packet(const uint8_t* packet, size_t size) {
   ReceivedPacket(packet, size, FindIpv4EchoReplyData);
}

void ClusterPing::ReceivedIpv6Packet(const uint8_t* packet, size_t size) {
   ReceivedPacket(packet, size, FindIpv6EchoReplyData);
}

void ClusterPing::ReceivedPacket(const uint8_t* packet, size_t size, FindEchoReplyData find) {
   size_t dataOffset = 0;
   switch (find(packet, size, dataOffset)) {
   case EchoReplyCheck::kTooShort:
      LogAt(kLogVerbose, "ICMP packet length %1 too short", size);
      return;
   case EchoReplyCheck::kOtherType:
      return;
   case EchoReplyCheck::kEchoReply:
      ReplyReceived(packet + dataOffset, size - dataOffset);
      return;
   }
}

void ClusterPing::ReplyReceived(const uint8_t* data, size_t size) {
   PingData reply;
   switch (DecodePingData(data, size, reply)) {
   case PingDataCheck::kTooShort:
      LogAt(kLogVerbose, "ICMP data length %1 smaller than sizeof(ClusterPingData) %2", size,
            kPingDataSize);
      return;
   case PingDataCheck::kWrongLength:
      return;
   case PingDataCheck::kValid:
      break;
   }
   Pelion::Ref<HostPinger> match; // called after the lock
   {
      QorLocker hold(*lock);
      const auto found = pingers.find(reply.pingerId);
      if (found == pingers.end()) {
         LogAt(kLogVerbose, "ICMP reply for non-existent pinger %1 (id=%2)", reply.hostId,
               reply.pingerId);
         return;
      }
      if (found->second->hostId != reply.hostId) {
         LogAt(kLogVerbose, "ICMP reply with bad id (%1). Expected id: %2", reply.hostId,
               found->second->hostId);
         return;
      }
      match = found->second;
   }
   if (match->callback) {
      match->callback(match.Get(), reply.hostId, reply.address, reply.sendTimeUs);
   }
}

} // namespace Csi::Cluster
