/*
 * Checks how a host list becomes the records and the trusted thumbprints that are looked up by
 * host id. Host and List make the input, ClusterHostList::Build turns it and a text into a new
 * object, and the tests read that object back through its lookups, its stored data and its dump. A
 * host gets a record only if one of its addresses resolves as a number, while trust depends on the
 * thumbprint alone, so a host can have either without the other. What is skipped on the way shows
 * up only in the log, which the tests capture. The resolving of a plain set of addresses is
 * checked separately at the end.
 */
#include "qor/csi/kel/cluster/ClusterHostList.h"

#include "pelion/core/StringWriter.h"
#include "testsupport/DefaultLogCapture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <vector>

namespace Csi::Cluster {
namespace {

using Pelion::Ref;

// An empty name stands for a default built from the id, so "host-1" becomes "host-1.example".
Ref<Csi::HostInfo> Host(const std::string& id, const std::string& thumbprint,
                        std::vector<std::string> ips, const std::string& name = "") {
   Ref<Csi::HostInfo> host = new Csi::HostInfo();
   host->SetHostId(id);
   host->SetHostName(name.empty() ? id + ".example" : name);
   host->SetSslThumbprint(thumbprint);
   host->GetIpAddress()->GetElements() = std::move(ips);
   return host;
}

// The domain "domain-7" and version 12 are fixed here, and the expectations on version and dump
// further down rely on them.
Ref<Csi::HostList> List(std::vector<Ref<Csi::HostInfo>> hosts) {
   Ref<Csi::HostList> list = new Csi::HostList();
   list->SetFaultDomainId("domain-7");
   list->SetVersion(12);
   for (const auto& host : hosts) {
      list->GetHost()->Append(host.Get());
   }
   return list;
}

// Whether this machine has a non-loopback IPv6 address, which AI_ADDRCONFIG asks for.
bool HasConfiguredIpv6() {
   // A failing getifaddrs counts as having no IPv6, and the test then expects the IPv4 addresses
   // only.
   ifaddrs* all = nullptr;
   if (getifaddrs(&all) != 0) {
      return false;
   }
   bool found = false;
   for (ifaddrs* entry = all; entry != nullptr; entry = entry->ifa_next) {
      // An interface may come without an address, so the null check has to stand before the family
      // is read. Link-local addresses count as configured too.
      if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET6 &&
          !IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<sockaddr_in6*>(entry->ifa_addr)->sin6_addr)) {
         found = true;
      }
   }
   freeifaddrs(all);
   return found;
}

// The three hosts cover the three outcomes: all addresses numeric, none numeric, and one of two
// numeric.
TEST(ClusterHostList, ResolvesNumericAddressesInOrderAndSkipsNames) {
   KelTest::DefaultLogCapture log;
   Ref<ClusterHostList> out;
   ClusterHostList::Build(*List({Host("host-1", "AA:01", {"10.0.0.1", "fe80::1", "10.0.0.2"}),
                                 Host("host-2", "AA:02", {"node.example", "no-such-name"}),
                                 Host("host-3", "AA:03", {"nonsense", "192.168.7.9"})}),
                          "<text/>", out);
   ASSERT_TRUE(out);
   EXPECT_EQ(out->GetList()->GetVersion(), 12);
   EXPECT_EQ(std::string(reinterpret_cast<const char*>(out->GetData()->GetData()),
                         out->GetData()->GetLength()),
             "<text/>");
   EXPECT_FALSE(out->GetData()->IsCompressed());
   // The text is kept as given, and the uncompressed length stays 0 rather than 7, the length of
   // "<text/>".
   EXPECT_EQ(out->GetData()->GetUncompressedLength(), 0u);

   // Names never resolve: host-2 is left out but stays trusted.
   EXPECT_FALSE(out->Contains("host-2"));
   EXPECT_EQ(out->GetTrustedThumbprints(),
             (std::unordered_set<std::string>{"AA:01", "AA:02", "AA:03"}));
   EXPECT_TRUE(log.Contains("Skipping host host-2 - couldn't lookup ip addresses"));
   // Two of the failures come from host-2 and one from "nonsense" of host-3. Each bad address is
   // logged by itself and does not cost the host its other addresses.
   EXPECT_EQ(log.Count("getaddrinfo failed: " + std::to_string(EAI_NONAME)), 3);

   Ref<ClusterHostInfo> host;
   ASSERT_TRUE(out->GetHostInfo("host-3", host));
   ASSERT_EQ(host->GetAddresses().size(), 1u);
   EXPECT_EQ(host->GetAddresses().front()->GetIp(), "192.168.7.9");

   // IPv6 under AI_ADDRCONFIG resolves only where the machine has IPv6 configured.
   ASSERT_TRUE(out->GetHostInfo("host-1", host));
   const bool ipv6 = HasConfiguredIpv6();
   std::vector<std::string> ips;
   for (const auto& address : host->GetAddresses()) {
      ips.push_back(address->GetIp());
   }
   const std::vector<std::string> want =
       ipv6 ? std::vector<std::string>{"10.0.0.1", "fe80::1", "10.0.0.2"}
            : std::vector<std::string>{"10.0.0.1", "10.0.0.2"};
   EXPECT_EQ(ips, want);
   const HostAddrInfo& first = *host->GetAddresses().front();
   // The length has to fit the family, since a caller passes address and length on to the socket
   // calls together.
   ASSERT_EQ(first.GetAddressLength(), sizeof(sockaddr_in));
   const auto* v4 = reinterpret_cast<const sockaddr_in*>(first.GetAddress());
   EXPECT_EQ(v4->sin_family, AF_INET);
   EXPECT_EQ(ntohl(v4->sin_addr.s_addr), 0x0a000001u);
   if (ipv6) {
      // With IPv6 the second entry is fe80::1, because the order of the input is kept.
      EXPECT_EQ((*std::next(host->GetAddresses().begin()))->GetAddressLength(),
                sizeof(sockaddr_in6));
   }
}

// An empty string in the trusted set would make a lookup with an empty thumbprint succeed. The
// check comes before the addresses matter: host-2, whose only address does not resolve, is still
// reported for its missing thumbprint.
TEST(ClusterHostList, EmptyThumbprintIsNotTrustedButTheHostIsKept) {
   KelTest::DefaultLogCapture log;
   Ref<ClusterHostList> out;
   ClusterHostList::Build(
       *List({Host("host-1", "", {"10.0.0.1"}), Host("host-2", "", {"not-a-number"}),
              Host("host-3", "BB:03", {"10.0.0.3"})}),
       "", out);
   EXPECT_EQ(out->GetTrustedThumbprints(), (std::unordered_set<std::string>{"BB:03"}));
   EXPECT_EQ(out->GetTrustedThumbprints().count(""), 0u);
   EXPECT_TRUE(out->Contains("host-1"));
   EXPECT_TRUE(log.Contains("Host host-1 has no ssl thumbprint - not trusted"));
   EXPECT_TRUE(log.Contains("Host host-2 has no ssl thumbprint - not trusted"));
   EXPECT_FALSE(log.Contains("Host host-3 has no ssl thumbprint"));
}

// The later entry replaces the earlier one as a whole. Name and address both come from "second",
// and the addresses of the two are not merged.
TEST(ClusterHostList, LaterEntryOfARepeatedHostIdWins) {
   Ref<ClusterHostList> out;
   ClusterHostList::Build(*List({Host("host-1", "AA", {"10.0.0.1"}, "first"),
                                 Host("host-1", "BB", {"10.0.0.2"}, "second")}),
                          "", out);
   Ref<ClusterHostInfo> host;
   ASSERT_TRUE(out->GetHostInfo("host-1", host));
   EXPECT_EQ(host->GetHost()->GetHostName(), "second");
   EXPECT_EQ(host->GetAddresses().front()->GetIp(), "10.0.0.2");

   // A miss leaves the caller's reference alone.
   EXPECT_FALSE(out->GetHostInfo("host-9", host));
   EXPECT_EQ(host->GetHost()->GetHostName(), "second");
}

TEST(ClusterHostList, ListWithoutHostsDumpsTheHeadingsOnly) {
   Ref<ClusterHostList> out;
   Ref<Csi::HostList> list = new Csi::HostList();
   list->SetFaultDomainId("fd");
   list->SetVersion(3);
   ClusterHostList::Build(*list, "", out);
   // Looking up an empty id in an empty list is a plain miss, not an error.
   EXPECT_FALSE(out->Contains(""));
   EXPECT_TRUE(out->GetTrustedThumbprints().empty());
   Ref<Pelion::StringWriter> writer = Pelion::NewStringWriter();
   out->Dump(*writer, "> ");
   EXPECT_EQ(writer->GetString(), "> ClusterHostList:\n>    Version=3 FaultDomainId=fd\n");

   // Build puts a new list into out in place of the earlier one. With an empty prefix only the
   // dump's own indent of three spaces is left, whereas above "> " stood before each line.
   ClusterHostList::Build(*List({Host("h", "T", {"10.1.1.1", "10.1.1.2"}, "name")}), "", out);
   writer = Pelion::NewStringWriter();
   out->Dump(*writer, "");
   EXPECT_EQ(writer->GetString(), "ClusterHostList:\n   Version=12 FaultDomainId=domain-7\n"
                                  "   hostId=h hostName=name @ 10.1.1.1 10.1.1.2\n");
}

TEST(HostAddrInfo, GetAddrInfoListResolvesInSetOrderAndEmptiesOut) {
   KelTest::DefaultLogCapture log;
   std::list<Ref<HostAddrInfo>> out;
   HostAddrInfo::GetAddrInfoList({"10.0.0.9", "10.0.0.10", "a.name"}, out);
   std::vector<std::string> ips;
   for (const auto& address : out) {
      ips.push_back(address->GetIp());
   }
   EXPECT_EQ(ips, (std::vector<std::string>{"10.0.0.10", "10.0.0.9"}));
   EXPECT_TRUE(log.Contains("[HostAddrInfo::GetAddrInfoList] getaddrinfo failed: " +
                            std::to_string(EAI_NONAME) + ". IP address a.name skipped"));

   // The two addresses of the call before must go: an empty set leaves an empty list, not the old
   // result.
   HostAddrInfo::GetAddrInfoList({}, out);
   EXPECT_TRUE(out.empty());
}

} // namespace
} // namespace Csi::Cluster
