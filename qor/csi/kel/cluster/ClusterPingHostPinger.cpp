// One pinged host: its sweeps of echo requests and its dump lines.
#include "qor/csi/kel/cluster/ClusterPing.h"

#include "pelion/core/Clock.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/SystemError.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"
#include "qor/csi/kel/cluster/ClusterPingData.h"

#include <cerrno>

namespace Csi::Cluster {

HostPinger::HostPinger(ClusterPing* engine, const AddressList& addresses, const std::string& hostId,
                       const ReplyCallback& callback, uint32_t id)
    : engine(engine), addresses(addresses), hostId(hostId), callback(callback), id(id) {}

HostPinger::~HostPinger() {
   engine->Stop(*this);
}

void HostPinger::Start(uint32_t intervalUs) {
   engine->Start(*this, intervalUs);
}

void HostPinger::Stop() {
   engine->Stop(*this);
}

void HostPinger::MarkPinged(uint64_t now) {
   lastPingTime = now;
   nextPingTime = now + intervalUs;
}

void HostPinger::Ping() {
   const uint16_t sequence = uint16_t(pingNumber.fetch_add(1));
   for (const auto& address : addresses) {
      const bool ipv6 = address->GetFamily() == AF_INET6;
      EchoRequest request;
      request.type = ipv6 ? kIcmp6EchoRequest : kIcmpEchoRequest;
      request.identifier = engine->identifier;
      request.sequence = sequence;
      request.sendTimeUs = Pelion::System::GetMonotonicTime();
      request.pingerId = id;
      request.address = address->GetIp();
      request.hostId = hostId;
      const std::vector<uint8_t> bytes =
          EncodeEchoRequest(request, !ipv6 || !engine->kernelIpv6Checksum);
      const int error =
          engine->sockets->SendTo(ipv6 ? engine->ipv6Socket : engine->ipv4Socket, bytes.data(),
                                  bytes.size(), address->GetAddress(), address->GetAddressLength());
      // An unreachable network is the state pinging finds out about, not a fault to report.
      if (error != 0 && error != ENETUNREACH) {
         LogAt(Pelion::Service::kLogWarning,
               ipv6 ? "%1 sendto[ipv6] %2: %3" : "%1 sendto[ipv4] %2: %3", "[HostPing::Ping]",
               address->GetIp(), Pelion::System::GetErrorText(error));
      }
   }
}

void HostPinger::Dump(Pelion::Writer& writer, const std::string& indent, uint64_t now) const {
   Pelion::Format(writer, "%1Pinging host %2 @", indent, hostId);
   for (const auto& address : addresses) {
      Pelion::Format(writer, " %1", address->GetIp());
   }
   writer.Write("\n", 1);
   Pelion::Format(writer,
                  "%1interval=%2 timePinging=%3 timeSinceLastPing=%4 timeToNextPing=%5 "
                  "pingNum=%6 id=%7\n",
                  indent + "   ", intervalUs, int64_t(now - startTime), int64_t(now - lastPingTime),
                  int64_t(nextPingTime - now), pingNumber.load(), id);
}

} // namespace Csi::Cluster
