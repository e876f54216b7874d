// The numeric resolution of IP texts into socket addresses.
#include "qor/csi/kel/cluster/HostAddrInfo.h"

#include "pelion/core/LogLevel.h"
#include "qor/csi/kel/cluster/ClusterLogger.h"

#include <netdb.h>

namespace Csi::Cluster {

Pelion::Ref<HostAddrInfo> ResolveNumericIp(const std::string& ip, int& error,
                                           std::list<int>& families) {
   error = 0;
   addrinfo hints{};
   // Numeric only: resolving a host list must never wait on a name server.
   hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_ADDRCONFIG;
   hints.ai_family = AF_UNSPEC;
   hints.ai_socktype = SOCK_DGRAM;
   addrinfo* result = nullptr;
   error = getaddrinfo(ip.c_str(), nullptr, &hints, &result);
   if (error != 0) {
      return nullptr;
   }
   Pelion::Ref<HostAddrInfo> found;
   for (const addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
      if (entry->ai_family == AF_INET || entry->ai_family == AF_INET6) {
         found = new HostAddrInfo(entry->ai_addr, entry->ai_addrlen, ip);
         break;
      }
      families.push_back(entry->ai_family);
   }
   freeaddrinfo(result);
   return found;
}

void HostAddrInfo::GetAddrInfoList(const std::set<std::string>& ips,
                                   std::list<Pelion::Ref<HostAddrInfo>>& out) {
   static const char* const kTag = "[HostAddrInfo::GetAddrInfoList]";
   out.clear();
   for (const std::string& ip : ips) {
      int error = 0;
      std::list<int> families;
      Pelion::Ref<HostAddrInfo> address = ResolveNumericIp(ip, error, families);
      if (error != 0) {
         LogAt(Pelion::Service::kLogError, "%1 getaddrinfo failed: %2. IP address %3 skipped", kTag,
               error, ip);
         continue;
      }
      for (int family : families) {
         LogAt(Pelion::Service::kLogError, "%1 Unexpected family %2 for %3. IP address skipped",
               kTag, family, ip);
      }
      if (address) {
         out.push_back(address);
      }
   }
}

} // namespace Csi::Cluster
