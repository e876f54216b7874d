// The monitor of the other cluster hosts' addresses, pinged while the agent is a slave.
#pragma once

#include "qor/csi/kel/hal/PingableAddressMonitor.h"

#include <string>
#include <unordered_map>

namespace Csi::Monitor {

// Reports "com.zembla.brl.HA.AllHostAddrsPingable" or
// "com.zembla.brl.HA.NotAllHostAddrsPingable" with the unanswered addresses and their hosts.
class HostAccessMonitor
    : public PingableAddressMonitor,
      public Csi::Notifications::NotificationHandler<Csi::Notifications::ClusterMembershipChange> {
public:
   using MembershipNotification =
       Csi::Notifications::Notification<Csi::Notifications::ClusterMembershipChange>;
   using PingableAddressMonitor::Handle;

   HostAccessMonitor();

   // Also registers for membership changes.
   bool Init() override;
   // Polls only on a slave.
   bool Handle(const Pelion::Ref<StateNotification>& notification) override;
   // The address list is rebuilt before the next sweep.
   bool Handle(const Pelion::Ref<MembershipNotification>& notification) override;

protected:
   void ReportAccess(const std::string& text) override;
   // Every address of every other host in the cluster manager's host list; always true.
   bool UpdateAddressList() override;

private:
   // IP text to the name of the host that owns it. Guarded by the lock.
   std::unordered_map<std::string, std::string> hostNames;
};

} // namespace Csi::Monitor
