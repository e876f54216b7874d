// One resolved address of a host: the socket address, its length and the IP text it came from.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <list>
#include <set>
#include <string>
#include <sys/socket.h>

namespace Csi::Cluster {

// Immutable once made, so any thread may read it.
class HostAddrInfo : public Pelion::ObjectImpl {
public:
   // Copies the first `length` bytes of `address` (at most a sockaddr_storage).
   HostAddrInfo(const sockaddr* address, uint32_t length, const std::string& ip)
       : length(std::min<uint32_t>(length, sizeof storage)), ip(ip) {
      std::memset(&storage, 0, sizeof storage);
      std::memcpy(&storage, address, this->length);
   }

   const sockaddr* GetAddress() const { return reinterpret_cast<const sockaddr*>(&storage); }
   uint32_t GetAddressLength() const { return length; }
   const std::string& GetIp() const { return ip; }

   // Empties `out`, then appends one address per IP text that resolves as a number, in the
   // set's order; the others are logged and skipped.
   static void GetAddrInfoList(const std::set<std::string>& ips,
                               std::list<Pelion::Ref<HostAddrInfo>>& out);
   // AF_INET, AF_INET6, or AF_UNSPEC for an address too short to carry a family.
   int GetFamily() const { return length >= sizeof(sa_family_t) ? storage.ss_family : AF_UNSPEC; }

private:
   sockaddr_storage storage;
   const uint32_t length;
   const std::string ip;
};

// Resolves one numeric IP text (no name lookup) into its first IPv4 or IPv6 address; null when
// it does not resolve. The two callers log failures in their own words, so they come back in
// `error` (the resolver's return code) and `families` (the other families passed over).
Pelion::Ref<HostAddrInfo> ResolveNumericIp(const std::string& ip, int& error,
                                           std::list<int>& families);

} // namespace Csi::Cluster
