// Ping targets for the ping engine's tests, made from address texts.
#pragma once

#include "pelion/core/Ref.h"
#include "qor/csi/kel/cluster/ClusterPing.h"
#include "qor/csi/kel/cluster/HostAddrInfo.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <initializer_list>
#include <netinet/in.h>
#include <string>

namespace Csi::Cluster::Testing {

inline Pelion::Ref<HostAddrInfo> Address(const std::string& ip) {
   sockaddr_in v4{};
   sockaddr_in6 v6{};
   if (inet_pton(AF_INET, ip.c_str(), &v4.sin_addr) == 1) {
      v4.sin_family = AF_INET;
      return new HostAddrInfo(reinterpret_cast<sockaddr*>(&v4), sizeof v4, ip);
   }
   EXPECT_EQ(inet_pton(AF_INET6, ip.c_str(), &v6.sin6_addr), 1) << ip;
   v6.sin6_family = AF_INET6;
   return new HostAddrInfo(reinterpret_cast<sockaddr*>(&v6), sizeof v6, ip);
}

inline ClusterPing::AddressList Addresses(std::initializer_list<const char*> ips) {
   ClusterPing::AddressList list;
   for (const char* ip : ips) {
      list.push_back(Address(ip));
   }
   return list;
}

} // namespace Csi::Cluster::Testing
