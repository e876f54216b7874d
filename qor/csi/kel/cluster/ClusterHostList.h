// The cluster's host list as the agent uses it: resolved addresses, lookup by host id and the
// trusted TLS thumbprints.
#pragma once

#include "gen/csi/HostInfo.h"
#include "gen/csi/HostList.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/core/Writer.h"
#include "qor/csi/kel/cluster/HostAddrInfo.h"
#include "qor/csi/kel/cluster/KELData.h"

#include <list>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace Csi::Cluster {

// One host of the list with the addresses of its `ipAddress` entries that resolved, in order.
class ClusterHostInfo : public Pelion::ObjectImpl {
public:
   using AddressList = std::list<Pelion::Ref<HostAddrInfo>>;

   ClusterHostInfo(const Csi::HostInfo* host, AddressList addresses)
       : host(host), addresses(std::move(addresses)) {}

   const Csi::HostInfo* GetHost() const { return host.Get(); }
   const AddressList& GetAddresses() const { return addresses; }

private:
   const Pelion::Ref<const Csi::HostInfo> host;
   const AddressList addresses;
};

// Never changed once built, so several threads read it without a lock; a new host list is a
// new object that holders swap in. Every host in the map has at least one address.
class ClusterHostList : public Pelion::ObjectImpl {
public:
   // Builds the list from `list` and its serialised `text` into `out`. Hosts whose addresses
   // all fail to resolve are left out of the map but their thumbprints stay trusted; an empty
   // thumbprint is never trusted. A host id given twice keeps its later entry. Never throws for
   // bad input. The caller serialises access to `out`.
   static void Build(const Csi::HostList& list, const std::string& text,
                     Pelion::Ref<ClusterHostList>& out);

   bool Contains(const std::string& hostId) const;
   // On a miss returns false and leaves `out` as it was.
   bool GetHostInfo(const std::string& hostId, Pelion::Ref<ClusterHostInfo>& out) const;
   void Dump(Pelion::Writer& writer, const std::string& prefix) const;

   const Csi::HostList* GetList() const { return list.Get(); }
   const std::unordered_set<std::string>& GetTrustedThumbprints() const { return thumbprints; }
   const KELData* GetData() const { return data.Get(); }

private:
   ClusterHostList(const Csi::HostList* list, KELData* data) : list(list), data(data) {}

   const Pelion::Ref<const Csi::HostList> list;
   const Pelion::Ref<KELData> data;
   std::unordered_map<std::string, Pelion::Ref<ClusterHostInfo>> hosts;
   std::unordered_set<std::string> thumbprints;
};

} // namespace Csi::Cluster
