// One resolved address of a host: the socket address, its length and the IP text it came from.
#pragma once

#include "pelion/main/ObjectImpl.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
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
   // AF_INET, AF_INET6, or AF_UNSPEC for an address too short to carry a family.
   int GetFamily() const { return length >= sizeof(sa_family_t) ? storage.ss_family : AF_UNSPEC; }

private:
   sockaddr_storage storage;
   const uint32_t length;
   const std::string ip;
};

} // namespace Csi::Cluster
