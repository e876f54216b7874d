// The monitor of the cluster's isolation addresses.
#include "qor/csi/kel/hal/IsoAddressMonitor.h"

#include "gen/tovan/event/EventEx.h"
#include "gen/tovan/event/HostIsolationIpPingFailedEvent.h"
#include "pelion/core/DateTime.h"
#include "pelion/core/LogLevel.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/cluster/PostEventEx.h"
#include "qor/csi/kel/hal/HealthEventPoster.h"
#include "qor/csi/kel/hal/HealthMonitorLogger.h"
#include "qor/csi/kel/service/ClusterManager.h"
#include "qor/csi/kel/service/EventArguments.h"

#include <algorithm>
#include <set>

namespace Csi::Monitor {

// Supplies the isolation addresses to the base class's polling cycle and reports the outcome as
// events. A full success becomes an HA event, and a failure becomes an isolation event carrying
// the failing IPs. The poll interval defaults to 300 seconds and may be set from 30 to 86400;
// while addresses fail, the retry interval is 5 seconds.
IsoAddressMonitor::IsoAddressMonitor()
    : PingableAddressMonitor(300, "kel.isolationPollInterval", 30, 86400, 5, "isolationPinger") {}

void IsoAddressMonitor::ReportAccess(const std::string& text) {
   HealthEventPoster& poster = GetHealthEventPoster();
   if (text.empty()) {
      Pelion::Ref<Tovan::Event::EventEx> event =
          Csi::PostEventEx("", "com.zembla.brl.HA.AllIsoAddrsPingable", "info", nullptr, nullptr);
      poster.ForwardEvent(event.Get());
      return;
   }
   Pelion::Ref<Tovan::Event::HostIsolationIpPingFailedEvent> event(
       new Tovan::Event::HostIsolationIpPingFailedEvent);
   event->SetKey(0);
   event->SetChainId(0);
   event->SetCreatedTime(Pelion::System::DateTime::LocalNow());
   event->SetUserName("");
   // `text` is the base's joined list, so several failing addresses share one event as "x, y".
   event->SetIsolationIp(text);
   poster.SetEventHost(event.Get());
   Csi::SetEventVm(event.Get(), "");
   poster.ForwardEvent(event.Get());
}

bool IsoAddressMonitor::UpdateAddressList() {
   // The set drops duplicate addresses and keeps the texts sorted. It stays empty without a
   // cluster manager.
   std::set<std::string> ips;
   if (Pelion::Ref<Csi::Cluster::ClusterManager> manager = Csi::Cluster::GetClusterManager()) {
      manager->GetIsolationAddresses(ips);
   }
   AddressList resolved;
   Csi::Cluster::HostAddrInfo::GetAddrInfoList(ips, resolved);
   bool replaced = false;
   {
      QorLocker hold(*lock);
      // Compares IP texts position by position; lists of different lengths are unequal, and so are
      // the same IPs in another order.
      const bool same =
          std::equal(resolved.begin(), resolved.end(), addressList.begin(), addressList.end(),
                     [](const auto& a, const auto& b) { return a->GetIp() == b->GetIp(); });
      // An unchanged list keeps its old address objects. The base compares its pinger's entries by
      // pointer, so storing new objects with the same IPs would make it build a new pinger for
      // nothing.
      if (!same) {
         addressList = resolved;
         replaced = true;
      }
   }
   if (replaced) {
      MonitorLog(Pelion::Service::kLogVerbose, "%1 Isolation addresses have changed",
                 "[IsoAddressMonitor::UpdateAddressList]");
   }
   return replaced;
}

} // namespace Csi::Monitor
