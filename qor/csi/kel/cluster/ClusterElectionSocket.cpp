// The election's destinations and the family of its socket, rebuilt from each host list.
#include "qor/csi/kel/cluster/ClusterElection.h"

#include "qor/common/QorLocker.h"
#include "qor/csi/kel/cluster/ElectionLogger.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <unordered_set>

namespace Csi::Cluster {

// Turns the current host list into the addresses the election sends to, and sees that one socket
// of a fitting family is open for them. SetupDestinations copies the list under the lock, builds a
// SendToInfo for each address of the other hosts, publishes the result and then picks the family.
// One IPv6 address is enough to prefer an IPv6 socket, which reaches the IPv4 hosts through mapped
// addresses.
ClusterElection::SendToInfo::SendToInfo(const HostAddrInfo& address, uint16_t port)
    : length(std::min<socklen_t>(address.GetAddressLength(), sizeof storage)), ip(address.GetIp()) {
   std::memset(&storage, 0, sizeof storage);
   std::memcpy(&storage, address.GetAddress(), length);
   // The port sits at bytes 2-3 of both families' socket addresses.
   const uint16_t networkPort = htons(port);
   std::memcpy(reinterpret_cast<uint8_t*>(&storage) + 2, &networkPort, sizeof networkPort);
}

void ClusterElection::SendToInfo::MapToIPv6() {
   if (storage.ss_family != AF_INET) {
      return;
   }
   // Copied out first because the storage is cleared and rewritten below. The port is already in
   // network order and moves over unchanged.
   sockaddr_in four;
   std::memcpy(&four, &storage, sizeof four);
   sockaddr_in6 six{};
   six.sin6_family = AF_INET6;
   six.sin6_port = four.sin_port;
   // Bytes 0-9 stay zero, 10 and 11 become 0xff and 12-15 take the IPv4 address, which is the
   // IPv4-mapped form.
   six.sin6_addr.s6_addr[10] = 0xff;
   six.sin6_addr.s6_addr[11] = 0xff;
   std::memcpy(six.sin6_addr.s6_addr + 12, &four.sin_addr, 4);
   std::memset(&storage, 0, sizeof storage);
   std::memcpy(&storage, &six, sizeof six);
   length = sizeof six;
}

void ClusterElection::MapDestinationsToIPv6() {
   QorLocker hold(*lock);
   for (const Pelion::Ref<SendToInfo>& destination : destinations) {
      destination->MapToIPv6();
   }
}

bool ClusterElection::SetupDestinations() {
   static const char* const kTag = "[ClusterElection::UpdateHostListWork]";
   Pelion::Ref<ClusterHostList> list;
   std::string localId;
   {
      QorLocker hold(*lock);
      list = hostList;
      localId = hostId;
   }
   Destinations built;
   uint32_t ipv4 = 0;
   uint32_t ipv6 = 0;
   // A host id given twice is one host.
   std::unordered_set<std::string> seen;
   const Ostra::DataArray<Csi::HostInfo>* hosts = list->GetList()->GetHost();
   for (uint32_t i = 0; i < hosts->GetLength(); ++i) {
      const std::string& id = hosts->Get(i)->GetHostId();
      Pelion::Ref<ClusterHostInfo> info;
      // The order matters: this host drops out first, a repeated id stops at the failed insert,
      // and only then is the host looked up to fill info.
      if (id == localId || !seen.insert(id).second || !list->GetHostInfo(id, info)) {
         continue;
      }
      for (const Pelion::Ref<HostAddrInfo>& address : info->GetAddresses()) {
         built.push_back(new SendToInfo(*address, settings.electionPort));
         (address->GetFamily() == AF_INET6 ? ipv6 : ipv4) += 1;
      }
   }
   {
      QorLocker hold(*lock);
      destinations = built;
   }
   if (ipv6 > 0) {
      ElectionLog(kLogVerbose, "%1 Opening IPv6 socket", kTag);
      // A socket already of this family is kept, but the mapping still runs, since the
      // destinations were just rebuilt in their own families.
      if (transport->GetFamily() == AF_INET6 ||
          transport->Open(AF_INET6, settings.electionPort, settings.sendBufferSize)) {
         MapDestinationsToIPv6();
         return true;
      }
      if (ipv4 == 0) {
         ElectionLog(kLogError, "%1 Can't open ipv6 socket - can't run election", kTag);
         return false;
      }
      ElectionLog(kLogWarning, "%1 Can't open ipv6 socket - can only communicate with ipv4 hosts",
                  kTag);
   }
   // Reached when the list holds no IPv6 address, even if it is empty, or when IPv6 failed and
   // IPv4 addresses remain.
   if (transport->GetFamily() == AF_INET) {
      return true;
   }
   ElectionLog(kLogVerbose, "%1 Opening IPv4 socket", kTag);
   if (!transport->Open(AF_INET, settings.electionPort, settings.sendBufferSize)) {
      ElectionLog(kLogWarning, "%1 Can't open ipv4 socket - can't run election", kTag);
      return false;
   }
   return true;
}

} // namespace Csi::Cluster
