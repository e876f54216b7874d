// The ICMP pinger a slave record starts and stops, and its maker over the ping engine.
#pragma once

#include "pelion/core/Object.h"
#include "pelion/core/Ref.h"
#include "qor/csi/kel/cluster/ClusterPing.h"

#include <cstdint>
#include <string>

namespace Csi::Cluster {

// Used under the cluster manager's cluster lock, like the record that holds it.
class ClusterSlavePinger : public virtual Pelion::Object {
public:
   // Pings every `intervalUs` microseconds; Pelion::Exception when it cannot.
   virtual void Start(uint32_t intervalUs) = 0;
   virtual void Stop() = 0;
   // Started and not stopped since.
   virtual bool IsPinging() = 0;
};

// A pinger of `engine` for the host's addresses, whose replies go to `callback`; stopped when
// the last reference goes.
void CreateClusterSlavePinger(ClusterPing& engine, const ClusterPing::AddressList& addresses,
                              const std::string& hostId, const HostPinger::ReplyCallback& callback,
                              Pelion::Ref<ClusterSlavePinger>& out);

} // namespace Csi::Cluster
