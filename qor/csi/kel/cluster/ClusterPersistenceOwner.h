// What the local persistence of cluster objects asks of the cluster manager that owns it.
#pragma once

#include "pelion/core/Functor.h"
#include "pelion/core/Ref.h"
#include "qor/csi/kel/msgLib/Msg.h"

#include <cstdint>
#include <string>

namespace Csi::Cluster {

// Implemented by the cluster manager, which outlives its persistence. Thread safe.
class ClusterPersistenceOwner {
public:
   // The agent's configuration directory joined with `fileName`.
   virtual std::string GetConfigFilePath(const std::string& fileName) = 0;
   // Posts file I/O on "IoWorkQueue", or with `retry` on "IoRetryWorkQueue".
   virtual void QueueIoWork(bool retry, const std::string& name,
                            const Pelion::Functor<void>& work) = 0;
   // The current master's host id; empty when there is no master connection.
   virtual std::string GetMasterHostId() = 0;
   // Sends over the connection to the master; throws when it cannot.
   virtual void SendMsgToMaster(const Pelion::Ref<MsgLib::Msg>& msg) = 0;
   // False when `hostId` is not in the host list; otherwise its TLS thumbprint.
   virtual bool GetHostThumbprint(const std::string& hostId, std::string& thumbprint) = 0;
   // Marks a peer address as failing; `kind` tells what failed.
   virtual void AddBadIP(const std::string& ip, int32_t kind) = 0;

protected:
   ~ClusterPersistenceOwner() = default;
};

} // namespace Csi::Cluster
