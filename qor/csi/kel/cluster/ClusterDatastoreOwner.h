// What a datastore record asks of the cluster manager that owns it.
#pragma once

#include "pelion/main/Functor.h"

#include <cstdint>
#include <string>

namespace Csi::Cluster {

// Implemented by the cluster manager, which outlives its records. Thread safe.
class ClusterDatastoreOwner {
public:
   // The cluster's fault-domain id.
   virtual std::string GetFaultDomainId() = 0;
   // Posts datastore I/O on "IoWorkQueue", or with `retry` on "IoRetryWorkQueue"; `name`
   // names the work item.
   virtual void QueueIoWork(bool retry, const std::string& name,
                            const Pelion::Functor<void>& work) = 0;
   // Posts work on the process's thread pool at once.
   virtual void QueueWorkItem(const Pelion::Functor<void>& work) = 0;
   // kel.powerOffFileCreateTimeout in microseconds; 0 for none.
   virtual uint64_t GetPowerOffFileCreateTimeout() = 0;

protected:
   ~ClusterDatastoreOwner() = default;
};

} // namespace Csi::Cluster
