// Each VM's current operation state, one table per VM operations manager. Not thread safe:
// the owning manager calls it under its lock.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/core/Writer.h"
#include "qor/csi/kel/policies/vmOperations/State.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Csi::Policies::VmOperations {

class VmOpTable : public Pelion::ObjectImpl {
public:
   enum TransitionResult : int32_t { kEntered = 0, kTransitioned = 1, kUnchanged = 2, kError = 3 };
   using Table = std::unordered_map<std::string, Pelion::Ref<State>>;
   using Entry = Table::iterator;
   // An event bound to the entry's state.
   using Event = std::function<Pelion::Ref<State>(State& state)>;

   VmOpTable();

   // A reaped state counts as none; an absent VM gets an entry without a state.
   Entry FindOrCreateEntry(const std::string& vmId);
   // Applies `event` to the entry's state, a new InitialState when it has none.
   TransitionResult Transition(Entry entry, const Event& event);

   TransitionResult Place(const std::string& vmId, Csi::PlacementType type);
   TransitionResult CancelPlacement(const std::string& vmId, Csi::PlacementType type);
   TransitionResult Monitor(const std::string& vmId, int64_t seconds);
   TransitionResult MonitorHeartbeat(const std::string& vmId, HeartbeatType type,
                                     HeartbeatValue value, bool guestKernelCrashed);
   TransitionResult MonitorComponent(const std::string& vmId, ComponentType type,
                                     ComponentState state);
   // Replaces whatever state the VM has with a new immediate reset.
   TransitionResult ImmediateReset(const std::string& vmId);
   // Error when the VM has a state other than an immediate reset.
   TransitionResult CancelImmediateReset(const std::string& vmId);
   // `counts` becomes four counters, one per result.
   void MonitorHeartbeatForAll(HeartbeatType type, HeartbeatValue value, bool guestKernelCrashed,
                               std::vector<int32_t>& counts);
   void MonitorComponentForAll(ComponentType type, ComponentState state,
                               std::vector<int32_t>& counts);
   void EvaluateAll();
   void Reap();
   // The visitor sees every state, at the most derived class it handles.
   void AcceptAll(VisitorBase& visitor);

   void SetVmMonitoringConfigProvider(VmMonitoringConfigProvider* provider) {
      vmMonitoringConfigProvider = provider;
   }
   void SetVmcpConfigProvider(VmcpConfigProvider* provider) { vmcpConfigProvider = provider; }
   size_t Size() const { return table.size(); }
   // The VM's state, null when it has none.
   State* Find(const std::string& vmId) const;

   void Dump(Pelion::Writer& writer, int32_t indent);

protected:
   ~VmOpTable() override = default;

private:
   TransitionResult ApplyToEntry(const std::string& vmId, const Event& event);

   Table table;
   VmMonitoringConfigProvider* vmMonitoringConfigProvider = nullptr;
   VmcpConfigProvider* vmcpConfigProvider = nullptr;
};

} // namespace Csi::Policies::VmOperations
