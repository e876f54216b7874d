// The monitor of the other cluster hosts' addresses.
#include "qor/csi/kel/hal/HostAccessMonitor.h"

#include "gen/csi/HostInfo.h"
#include "ostra/Primitive.h"
#include "ostra/nalva/KeyAnyValue.h"
#include "pelion/core/LogLevel.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/cluster/ClusterHostList.h"
#include "qor/csi/kel/hal/HealthEventPoster.h"
#include "qor/csi/kel/hal/HealthMonitorLogger.h"
#include "qor/csi/kel/service/ClusterManager.h"

#include <map>

namespace Csi::Monitor {

// Keeps a list of the other cluster hosts' addresses and reports whether they answer pings. The
// base class runs the polling cycle; this class decides when it runs, rebuilds the list when
// membership or configuration changes, and turns the result into HA events. The list and the
// IP-to-name map are replaced together under the lock, so a report can name the host behind an
// address. The poll interval defaults to 300 seconds, which is also its minimum, and a sweep with
// failures is retried after 10.
HostAccessMonitor::HostAccessMonitor()
    : PingableAddressMonitor(300, "kel.hostPollInterval", 300, 86400, 10, "healthMonHostPinger") {}

bool HostAccessMonitor::Init() {
   PingableAddressMonitor::Init();
   MembershipNotification::AddListener(this);
   return true;
}

bool HostAccessMonitor::Handle(const Pelion::Ref<StateNotification>& notification) {
   uint32_t state = 0;
   if (!StateOf(notification, state)) {
      return true;
   }
   // Decided at once rather than started and stopped again, so that no sweep slips in on a
   // master.
   if (state == kStateSlave) {
      // A repeated slave notification leaves the running cycle alone instead of calling Start
      // again.
      if (!IsRunning()) {
         Start();
      }
   } else {
      Stop();
   }
   return true;
}

bool HostAccessMonitor::Handle(const Pelion::Ref<MembershipNotification>&) {
   MonitorLog(Pelion::Service::kLogInfo, "%1 Cluster membership changed",
              "[HostAccessMonitor::ClusterMembershipListener]");
   // Only a mark is set here; the list itself is rebuilt by the next sweep, on the monitor's own
   // work item.
   MarkListChanged();
   return true;
}

bool HostAccessMonitor::UpdateAddressList() {
   MonitorLog(Pelion::Service::kLogInfo, "%1 Updating address list",
              "[HostAccessMonitor::UpdateAddressList]");
   std::string ownId;
   // Without a cluster manager both stay empty, and the swap below then empties the address list.
   Csi::Cluster::ClusterManager::HostInfoMap hosts;
   if (Pelion::Ref<Csi::Cluster::ClusterManager> manager = Csi::Cluster::GetClusterManager()) {
      manager->GetHostId(ownId);
      manager->GetHostInfoMap(hosts);
   }
   // By host id, so that the same hosts give the same list.
   const std::map<std::string, Pelion::Ref<Csi::Cluster::ClusterHostInfo>> ordered(hosts.begin(),
                                                                                   hosts.end());
   AddressList addresses;
   std::unordered_map<std::string, std::string> names;
   for (const auto& [hostId, info] : ordered) {
      // This host doesn't ping itself, and an entry without host info has no addresses to read.
      if (hostId == ownId || !info) {
         continue;
      }
      for (const auto& address : info->GetAddresses()) {
         addresses.push_back(address);
         names[address->GetIp()] = info->GetHost()->GetHostName();
      }
   }
   // The new list and map are built without the lock and swapped in together. The old contents now
   // sit in the locals, which are destroyed after `hold` has released the lock.
   QorLocker hold(*lock);
   addressList.swap(addresses);
   hostNames.swap(names);
   return true;
}

void HostAccessMonitor::ReportAccess(const std::string& text) {
   HealthEventPoster& poster = GetHealthEventPoster();
   if (text.empty()) {
      poster.PostHaEvent("", "com.zembla.brl.HA.AllHostAddrsPingable", "info", nullptr);
      return;
   }
   std::string unpingable;
   {
      // SetReportedText has released the lock before it calls ReportAccess, so it can be taken
      // here; it is released again before the event is posted.
      QorLocker hold(*lock);
      for (const auto& address : pingedList) {
         const auto name = hostNames.find(address->GetIp());
         // Each entry is a space, the host name, a colon and the IP, so hosts a and b with IPs x
         // and y give " a:x b:y". An IP missing from the map keeps its colon with no name before
         // it.
         unpingable += " " + (name == hostNames.end() ? std::string() : name->second) + ":" +
                       address->GetIp();
      }
   }
   Pelion::Ref<Ostra::DataArray<Ostra::KeyAnyValue>> arguments(
       new Ostra::DataArray<Ostra::KeyAnyValue>());
   Pelion::Ref<Ostra::KeyAnyValue> argument(new Ostra::KeyAnyValue());
   argument->SetKey("unpingableAddrs");
   argument->SetValue(Ostra::Primitive<std::string>::Create(unpingable).Get());
   arguments->Append(argument.Get());
   poster.PostHaEvent("", "com.zembla.brl.HA.NotAllHostAddrsPingable", "warning", arguments.Get());
}

} // namespace Csi::Monitor
