// The master's states: events of other tables never reach them.
#include "qor/csi/kel/policies/vmOperations/VmOpStates.h"

#include "pelion/core/Clock.h"
#include "qor/csi/kel/agentBase/CsiUtil.h"
#include "qor/csi/kel/cluster/ClusterConfigKeys.h"
#include "qor/csi/kel/policies/PolicyLogger.h"
#include "qor/csi/kel/policies/vmOperations/MonitorComponentState.h"
#include "qor/csi/kel/policies/vmOperations/MonitorHeartbeatState.h"
#include "qor/csi/kel/service/ClusterManager.h"

#include <algorithm>

namespace Csi::Policies::VmOperations {

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;

// Monotonic time, in microseconds as the deadlines are computed. A change of the wall clock
// neither ends a watch early nor prolongs it.
int64_t Now() {
   return static_cast<int64_t>(Pelion::System::GetMonotonicTime());
}

// A setting in seconds, read at first use and kept for the life of the process.
int64_t ReadOnce(const char* key, int64_t defaultValue) {
   int64_t value = defaultValue;
   Csi::UpdateFromConfig(key, defaultValue, value);
   return value;
}

int64_t DatastoreAcquiredMonitorPeriod() {
   // The function-local static is set on the first call, so a later change of this key has no
   // effect until the process restarts, unlike the heartbeat check interval below.
   static const int64_t period = ReadOnce("kel.policy.datastoreAcquiredMonitorPeriod", 25);
   return period;
}

// The cluster manager's interval, read at each use as its datastore records do, so that a
// cluster configuration that retunes it reaches the watch too.
int64_t DatastoreHeartbeatCheckIntervalSeconds() {
   return Csi::Cluster::ReadTunableKey("kel.datastoreHeartbeatCheckInterval", 10);
}

bool IsDatastoreRecentlyAcquired(const std::string& vmId) {
   return Csi::Cluster::GetClusterManager()->IsDatastoreRecentlyAcquired(
       Csi::GetDatastorePath(vmId));
}

} // namespace

const char* PlacementTypeName(Csi::PlacementType type) {
   // There is no default case, which lets a compiler warn when an enumerator is added but not
   // named here. A value outside the enumeration falls through to "Unknown".
   switch (type) {
   case Csi::PlacementType::VmFailover:
      return "VmFailover";
   case Csi::PlacementType::FtRestartSecondary:
      return "FtRestartSecondary";
   case Csi::PlacementType::VmReservation:
      return "VmReservation";
   case Csi::PlacementType::FtReserveSecondary:
      return "FtReserveSecondary";
   case Csi::PlacementType::FtReserveFailover:
      return "FtReserveFailover";
   }
   return "Unknown";
}

InitialState::InitialState(const std::string& vmId) : vmId(vmId) {}

// Each class tries its own type and then passes the visitor to its parent, so the chain ends at
// State. A visitor that handles none of the types is left uncalled, without an error.
void InitialState::Accept(VisitorBase* visitor) {
   if (!Visitable<InitialState>::AcceptAs(visitor)) {
      State::Accept(visitor);
   }
}

Pelion::Ref<State> InitialState::OnPlace(const std::string& id, Csi::PlacementType type) {
   return new PlaceState(id, type, 0);
}

Pelion::Ref<State> InitialState::OnCancel(const std::string& id, Csi::PlacementType type) {
   // A cancel for an idle VM is kept as a request with flag 1 and not dropped, so the pending-work
   // pass gets to see it.
   return new PlaceState(id, type, 1);
}

Pelion::Ref<State> InitialState::OnMonitor(const std::string& id, int64_t seconds) {
   return new MonitorState(id, seconds);
}

Pelion::Ref<State> InitialState::OnEvaluate(const std::string&) {
   // An idle state has nothing to wait for, so an evaluation marks it for removal from the table.
   SetReap();
   return this;
}

Pelion::Ref<State> InitialState::OnHeartbeatChange(const std::string& id, HeartbeatType type,
                                                   HeartbeatValue value, bool guestKernelCrashed,
                                                   VmMonitoringConfigProvider* provider) {
   // A red heartbeat of either type or a crashed guest kernel starts monitoring. The new state is
   // given the same event at once, since otherwise the failure that created it would be lost. What
   // it returns is the state that follows, which need not be the monitor itself.
   if (value == kRed || guestKernelCrashed) {
      Pelion::Ref<State> monitor(new MonitorHeartbeatState(id));
      return monitor->OnHeartbeatChange(id, type, value, guestKernelCrashed, provider);
   }
   SetReap();
   return this;
}

Pelion::Ref<State> InitialState::OnComponentStateChange(const std::string& id, ComponentType type,
                                                        ComponentState state,
                                                        VmcpConfigProvider* provider) {
   // The comparison depends on the order of ComponentState: 4, 5 and 6 start a monitor, 0 and 2
   // leave the VM idle. Storage accessible again after the timeout (5) is therefore still a reason
   // to monitor.
   if (state >= kApdTimeout) {
      Pelion::Ref<State> monitor(new MonitorComponentState(id));
      return monitor->OnComponentStateChange(id, type, state, provider);
   }
   SetReap();
   return this;
}

std::string InitialState::Describe() {
   return "VmOperationState(Initial)";
}

PlaceState::PlaceState(const std::string& vmId, Csi::PlacementType type, int32_t cancel)
    : InitialState(vmId), requests{{type, cancel}} {}

void PlaceState::Accept(VisitorBase* visitor) {
   if (!Visitable<PlaceState>::AcceptAs(visitor)) {
      InitialState::Accept(visitor);
   }
}

Pelion::Ref<State> PlaceState::OnPlace(const std::string&, Csi::PlacementType type) {
   // A new placement replaces what was asked before: all earlier requests become cancels, and only
   // then is the new type set to place. With VmFailover pending, a call for FtRestartSecondary
   // leaves VmFailover=1 and FtRestartSecondary=0. In the opposite order the new request would
   // cancel itself.
   for (auto& request : requests) {
      request.second = 1;
   }
   requests[type] = 0;
   return this;
}

Pelion::Ref<State> PlaceState::OnCancel(const std::string&, Csi::PlacementType type) {
   // Only the given type is touched, and an entry is created if there was none. Other placements
   // stay pending.
   requests[type] = 1;
   return this;
}

Pelion::Ref<State> PlaceState::OnEvaluate(const std::string&) {
   // Unlike the idle state this one does not mark itself for reaping, because its requests still
   // have to be collected.
   return this;
}

Pelion::Ref<State> PlaceState::OnHeartbeatChange(const std::string&, HeartbeatType, HeartbeatValue,
                                                 bool, VmMonitoringConfigProvider*) {
   NOT_REACHED();
}

Pelion::Ref<State> PlaceState::OnComponentStateChange(const std::string&, ComponentType,
                                                      ComponentState, VmcpConfigProvider*) {
   NOT_REACHED();
}

std::string PlaceState::Describe() {
   // For one pending failover of a VM "a" the text is `VmOperationState(Placement, [
   // (VmFailover,PLACE) ] a, reap=false)`.
   std::string text = "VmOperationState(Placement, [ ";
   for (const auto& [type, cancel] : requests) {
      text +=
          std::string("(") + PlacementTypeName(type) + "," + (cancel ? "CANCEL" : "PLACE") + ") ";
   }
   return text + "] " + vmId + ", reap=" + (IsReap() ? "true" : "false") + ")";
}

// The initializers build on each other in the order the members are declared, so that order must
// stay. The cap is never below the first deadline: with a maximum of 60, a watch of 10 seconds can
// grow to 60, while one of 90 has its cap at 90 and cannot be lengthened. The inner state holds
// the failover placement that follows if nothing cancels it.
MonitorState::MonitorState(const std::string& vmId, int64_t seconds)
    : InitialState(vmId), creationTime(Now()),
      expirationTime(creationTime + seconds * kMicrosPerSecond),
      expirationCap(
          std::max(creationTime + GetMonitorCapSeconds() * kMicrosPerSecond, expirationTime)),
      innerState(new PlaceState(vmId, Csi::PlacementType::VmFailover, 0)) {}

int64_t MonitorState::GetMonitorCapSeconds() {
   // The lambda runs once, so the value and its log line belong to the first watch created. Zero
   // or a negative setting is replaced by 60.
   static const int64_t cap = [] {
      constexpr char key[] = "kel.policy.maxMonitorPeriod";
      int64_t value = ReadOnce(key, 60);
      if (value <= 0) {
         LogAt(kLogVerbose,
               "%1 Ignoring negative or zero value for %2. Setting to default value of %3.",
               "[MonitorState::GetMonitorCapSeconds]", key, 60);
         return int64_t(60);
      }
      LogAt(kLogVerbose, "%1 Setting %2 to value of %3.", "[MonitorState::GetMonitorCapSeconds]",
            key, value);
      return value;
   }();
   return cap;
}

int64_t MonitorState::GetDatastoreAcquiredExtension() const {
   // The difference is the length of the watch so far, including any lengthening. With the default
   // of 25, a watch of 10 seconds gives 15 more; one of 30 gives -5, which OnEvaluate treats as no
   // extension.
   return DatastoreAcquiredMonitorPeriod() - (expirationTime - creationTime) / kMicrosPerSecond;
}

void MonitorState::Accept(VisitorBase* visitor) {
   if (!Visitable<MonitorState>::AcceptAs(visitor)) {
      InitialState::Accept(visitor);
   }
}

Pelion::Ref<State> MonitorState::OnPlace(const std::string& id, Csi::PlacementType type) {
   // A placement ends the watch at once. The inner PlaceState cancels its failover if another type
   // is placed, and keeps it if the type is VmFailover.
   return innerState->OnPlace(id, type);
}

Pelion::Ref<State> MonitorState::OnCancel(const std::string& id, Csi::PlacementType type) {
   // The cancel is recorded in the inner state in either case. Only a cancelled failover ends the
   // watch, as the power state then no longer matters; a cancel of another type waits there until
   // the watch is over.
   innerState = innerState->OnCancel(id, type);
   if (type == Csi::PlacementType::VmFailover) {
      return innerState;
   }
   return this;
}

Pelion::Ref<State> MonitorState::OnMonitor(const std::string& id, int64_t seconds) {
   // Counted from now, not from the old deadline, and held to the cap. For a watch created at 0
   // for 10 seconds with a cap of 60, a request for 30 at second 5 moves the deadline to 35, and
   // one at second 50 moves it to 60 instead of 80. A request that ends earlier than the current
   // deadline changes nothing.
   const int64_t requested = std::min(Now() + seconds * kMicrosPerSecond, expirationCap);
   if (requested > expirationTime) {
      LogAt(kLogVerbose, "%1 Lengthening the request to monitor vm %2 by %3 seconds",
            "[MonitorState::OnMonitor]", id, (requested - expirationTime) / kMicrosPerSecond);
      expirationTime = requested;
   }
   return this;
}

Pelion::Ref<State> MonitorState::OnEvaluate(const std::string& id) {
   if (Now() < expirationTime) {
      return this;
   }
   Pelion::Ref<Csi::Cluster::ClusterManager> cluster = Csi::Cluster::GetClusterManager();
   // With all slaves live there is no reason to wait longer, so the datastore is not even looked
   // at and the inner state's requests take over.
   if (cluster->AllSlavesLive()) {
      return innerState;
   }
   if (IsDatastoreRecentlyAcquired(id)) {
      const int64_t extension = GetDatastoreAcquiredExtension();
      if (extension > 0) {
         LogAt(kLogVerbose, "%1 Extending the request to monitor vm %2 by %3 seconds",
               "[MonitorState::OnEvaluate]", id, extension);
         // The extension becomes a new state whose clock starts now, with its own deadline and
         // cap. Its type selects the other OnEvaluate below, which can renew the watch again.
         return new ExtendedMonitorState(id, extension);
      }
   }
   return innerState;
}

Pelion::Ref<State> MonitorState::OnHeartbeatChange(const std::string&, HeartbeatType,
                                                   HeartbeatValue, bool,
                                                   VmMonitoringConfigProvider*) {
   NOT_REACHED();
}

Pelion::Ref<State> MonitorState::OnComponentStateChange(const std::string&, ComponentType,
                                                        ComponentState, VmcpConfigProvider*) {
   NOT_REACHED();
}

std::string MonitorState::Describe() {
   // The three times are raw monotonic microseconds, useful for comparing with each other but not
   // as dates.
   return "VmOperationState(Monitor, vmid=" + vmId +
          ", _creationTime=" + std::to_string(creationTime) +
          ", _expirationTime=" + std::to_string(expirationTime) +
          ", _expirationCap=" + std::to_string(expirationCap) +
          ", reapable=" + (IsReap() ? "true" : "false") + ")";
}

void ExtendedMonitorState::Accept(VisitorBase* visitor) {
   if (!Visitable<ExtendedMonitorState>::AcceptAs(visitor)) {
      MonitorState::Accept(visitor);
   }
}

Pelion::Ref<State> ExtendedMonitorState::OnEvaluate(const std::string& id) {
   if (Now() < expirationTime) {
      return this;
   }
   // Both conditions are checked again at each expiry, so the watch is renewed only while they
   // still hold; otherwise the pending requests are released.
   if (IsDatastoreRecentlyAcquired(id) &&
       Csi::Cluster::GetClusterManager()->HasPartitionedOrIsolatedSlave()) {
      // The renewal reuses OnMonitor, so the deadline moves to now plus the check interval, 10
      // seconds by default, but not past `expirationCap`. The same object carries on, which keeps
      // its inner state.
      return OnMonitor(id, DatastoreHeartbeatCheckIntervalSeconds());
   }
   return innerState;
}

} // namespace Csi::Policies::VmOperations
