// Building the host list snapshot, its lookups and its dump.
#include "qor/csi/kel/cluster/ClusterHostList.h"

#include "pelion/core/Formatter.h"
#include "pelion/core/LogLevel.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"

namespace Csi::Cluster {

using Pelion::Service::kLogError;
using Pelion::Service::kLogVerbose;
using Pelion::Service::kLogWarning;

namespace {

// Resolves a host's address entries one by one, keeping their order. A failing entry costs only
// itself: with three entries and one bad, two addresses come back. An empty result tells Build to
// leave the host out of the map.
ClusterHostInfo::AddressList ResolveHost(const Csi::HostInfo& host) {
   ClusterHostInfo::AddressList addresses;
   for (const std::string& ip : host.GetIpAddress()->GetElements()) {
      int error = 0;
      std::list<int> families;
      Pelion::Ref<HostAddrInfo> address = ResolveNumericIp(ip, error, families);
      if (error != 0) {
         LogAt(kLogError, "getaddrinfo failed: %1", error);
         continue;
      }
      // Unexpected families are only reported; an address found for the same entry is still used
      // below.
      for (int family : families) {
         LogAt(kLogError, "Unexpected family %1 for %2", family, ip);
      }
      if (address) {
         addresses.push_back(address);
      }
   }
   return addresses;
}

} // namespace

void ClusterHostList::Build(const Csi::HostList& list, const std::string& text,
                            Pelion::Ref<ClusterHostList>& out) {
   Pelion::Ref<KELData> data =
       new KELData(text.data(), static_cast<uint32_t>(text.size()), false, 0);
   Pelion::Ref<ClusterHostList> built = new ClusterHostList(&list, data.Get());
   // `out` refers to the new list before the loop has filled it, so other readers must be kept
   // away from `out` until Build returns.
   out = built;
   const Ostra::DataArray<Csi::HostInfo>* hosts = list.GetHost();
   for (uint32_t i = 0; i < hosts->GetLength(); ++i) {
      const Csi::HostInfo* host = hosts->Get(i);
      // An empty thumbprint would let any peer whose certificate has none pass as a member.
      if (host->GetSslThumbprint().empty()) {
         LogAt(kLogWarning, "Host %1 has no ssl thumbprint - not trusted", host->GetHostId());
      } else {
         // Done before the address check, whose `continue` would otherwise skip it for hosts that
         // do not resolve.
         built->thumbprints.insert(host->GetSslThumbprint());
      }
      ClusterHostInfo::AddressList addresses = ResolveHost(*host);
      // Keeps the rule that a host in the map has at least one address.
      if (addresses.empty()) {
         LogAt(kLogWarning, "Skipping host %1 - couldn't lookup ip addresses", host->GetHostId());
         continue;
      }
      LogAt(kLogVerbose, "Adding host %1", host->GetHostId());
      // Assignment replaces an earlier entry with the same id. If "host-7" comes twice and both
      // resolve, the second stays; if the second does not resolve, the first does. Non-empty
      // thumbprints of both are kept either way.
      built->hosts[host->GetHostId()] = new ClusterHostInfo(host, std::move(addresses));
   }
}

bool ClusterHostList::Contains(const std::string& hostId) const {
   return hosts.count(hostId) != 0;
}

bool ClusterHostList::GetHostInfo(const std::string& hostId,
                                  Pelion::Ref<ClusterHostInfo>& out) const {
   auto found = hosts.find(hostId);
   if (found == hosts.end()) {
      return false;
   }
   out = found->second;
   return true;
}

void ClusterHostList::Dump(Pelion::Writer& writer, const std::string& prefix) const {
   const std::string inner = prefix + "   ";
   Pelion::Format(writer, "%1ClusterHostList:\n", prefix);
   Pelion::Format(writer, "%1Version=%2 FaultDomainId=%3\n", inner, list->GetVersion(),
                  list->GetFaultDomainId());
   // The map is unordered, so the order of hosts may differ between dumps of equal lists.
   for (const auto& [id, info] : hosts) {
      Pelion::Format(writer, "%1hostId=%2 hostName=%3 @", inner, id,
                     info->GetHost()->GetHostName());
      for (const auto& address : info->GetAddresses()) {
         Pelion::Format(writer, " %1", address->GetIp());
      }
      Pelion::Format(writer, "%1", "\n");
   }
}

} // namespace Csi::Cluster
