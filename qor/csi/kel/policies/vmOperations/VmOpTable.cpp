// The operation table: one state per VM, each event's result stored in its place.
#include "qor/csi/kel/policies/vmOperations/VmOpTable.h"

#include "qor/csi/kel/policies/DumpLines.h"
#include "qor/csi/kel/policies/PolicyLogger.h"
#include "qor/csi/kel/policies/vmOperations/ImmediateResetState.h"
#include "qor/csi/kel/policies/vmOperations/VmOpStates.h"

namespace Csi::Policies::VmOperations {

namespace {

// Handling the base class State lets one visitor print every state, whatever its derived class.
class PrintingVisitor : public Visitor<State> {
public:
   PrintingVisitor(Pelion::Writer& writer, int32_t indent) : writer(writer), indent(indent) {}
   void Visit(State& state) override { WriteDumpLine(writer, indent, "State", state.Describe()); }

private:
   Pelion::Writer& writer;
   const int32_t indent;
};

} // namespace

// The 10 is a minimum bucket count, not a limit on VMs. With at most one entry per bucket on
// average, further VMs make the table rehash, and a rehash invalidates the iterators that Entry
// stands for.
VmOpTable::VmOpTable() : table(10) {
   table.max_load_factor(1.0f);
}

// The returned entry may hold a null state, which Transition treats as a VM that is just entering.
// Inserting can rehash the table, so an Entry obtained earlier must not be used after this call.
VmOpTable::Entry VmOpTable::FindOrCreateEntry(const std::string& vmId) {
   Entry entry = table.find(vmId);
   // A finished state is dropped here even when no Reap pass has run yet, so a new request starts
   // afresh instead of reaching a state that is done.
   if (entry != table.end() && entry->second && entry->second->IsReap()) {
      table.erase(entry);
      entry = table.end();
   }
   if (entry == table.end()) {
      entry = table.emplace(vmId, nullptr).first;
   }
   return entry;
}

// The event receives the current state and answers with the state to store, which may be the same
// object. The entry is written only after the event returns, so an event that throws leaves the
// entry as it was, without a state if it had none.
VmOpTable::TransitionResult VmOpTable::Transition(Entry entry, const Event& event) {
   // This reference keeps the old state alive until the method returns, even after the entry lets
   // go of it below.
   Pelion::Ref<State> current = entry->second;
   const bool entered = !current;
   if (entered) {
      // The initial state only receives the event; it enters the table only if the event returns
      // it.
      current = new InitialState(entry->first);
   }
   Pelion::Ref<State> next = event(*current);
   // A first event counts as an entry whatever state it leads to, so callers can tell a new VM
   // from one that moved.
   if (entered) {
      entry->second = next;
      return kEntered;
   }
   // Identity decides, not class or content: a state that only updates its own progress and
   // returns itself counts as unchanged, while a new object of the same class counts as a
   // transition.
   if (next.Get() == entry->second.Get()) {
      return kUnchanged;
   }
   entry->second = next;
   return kTransitioned;
}

VmOpTable::TransitionResult VmOpTable::ApplyToEntry(const std::string& vmId, const Event& event) {
   return Transition(FindOrCreateEntry(vmId), event);
}

VmOpTable::TransitionResult VmOpTable::Place(const std::string& vmId, Csi::PlacementType type) {
   return ApplyToEntry(vmId, [&](State& state) { return state.OnPlace(vmId, type); });
}

VmOpTable::TransitionResult VmOpTable::CancelPlacement(const std::string& vmId,
                                                       Csi::PlacementType type) {
   return ApplyToEntry(vmId, [&](State& state) { return state.OnCancel(vmId, type); });
}

VmOpTable::TransitionResult VmOpTable::Monitor(const std::string& vmId, int64_t seconds) {
   return ApplyToEntry(vmId, [&](State& state) { return state.OnMonitor(vmId, seconds); });
}

VmOpTable::TransitionResult VmOpTable::MonitorHeartbeat(const std::string& vmId, HeartbeatType type,
                                                        HeartbeatValue value,
                                                        bool guestKernelCrashed) {
   // The provider member is read when the event runs, so the state gets whichever provider is set
   // at that moment, or null before one is set.
   return ApplyToEntry(vmId, [&](State& state) {
      return state.OnHeartbeatChange(vmId, type, value, guestKernelCrashed,
                                     vmMonitoringConfigProvider);
   });
}

VmOpTable::TransitionResult VmOpTable::MonitorComponent(const std::string& vmId, ComponentType type,
                                                        ComponentState componentState) {
   // The lookup is done here rather than through ApplyToEntry so that the state can be logged
   // before the event changes it. A fresh entry has no state to describe, hence the null check.
   Entry entry = FindOrCreateEntry(vmId);
   if (entry->second) {
      LogAt(kLogVerbose, "%1 VM %2 has state: %3", "[VmOpTable::MonitorComponent]", vmId,
            entry->second->Describe());
   }
   return Transition(entry, [&](State& state) {
      return state.OnComponentStateChange(vmId, type, componentState, vmcpConfigProvider);
   });
}

// The event ignores the VM's current state and evaluates the new reset instead; what that
// evaluation returns is stored over the old state.
VmOpTable::TransitionResult VmOpTable::ImmediateReset(const std::string& vmId) {
   Pelion::Ref<State> reset(new ImmediateResetState(vmId));
   return ApplyToEntry(vmId, [&](State&) { return reset->OnEvaluate(vmId); });
}

// There are three cases. A VM without a state gets a temporary reset whose cancel result is
// stored, giving kEntered. An immediate reset in the table is cancelled itself. Another kind of
// state gives kError and stays untouched.
VmOpTable::TransitionResult VmOpTable::CancelImmediateReset(const std::string& vmId) {
   Entry entry = FindOrCreateEntry(vmId);
   Pelion::Ref<State> reset = entry->second;
   if (!reset) {
      reset = new ImmediateResetState(vmId);
   } else if (dynamic_cast<ImmediateResetState*>(reset.Get()) == nullptr) {
      LogAt(kLogVerbose, "No immediate reset state to cancel");
      return kError;
   }
   return Transition(entry,
                     [&](State&) { return reset->OnCancel(vmId, Csi::PlacementType::VmFailover); });
}

// This walks the existing entries only: VMs unknown to the table are not added, and a finished
// state not yet reaped still receives the event.
void VmOpTable::MonitorHeartbeatForAll(HeartbeatType type, HeartbeatValue value,
                                       bool guestKernelCrashed, std::vector<int32_t>& counts) {
   // The results index the counters: with three VMs, one moved and two unchanged, the counts end
   // as 0, 1, 2, 0.
   counts.assign(4, 0);
   for (Entry entry = table.begin(); entry != table.end(); ++entry) {
      const std::string& vmId = entry->first;
      ++counts[Transition(entry, [&](State& state) {
         return state.OnHeartbeatChange(vmId, type, value, guestKernelCrashed,
                                        vmMonitoringConfigProvider);
      })];
   }
}

void VmOpTable::MonitorComponentForAll(ComponentType type, ComponentState componentState,
                                       std::vector<int32_t>& counts) {
   counts.assign(4, 0);
   for (Entry entry = table.begin(); entry != table.end(); ++entry) {
      const std::string& vmId = entry->first;
      ++counts[Transition(entry, [&](State& state) {
         return state.OnComponentStateChange(vmId, type, componentState, vmcpConfigProvider);
      })];
   }
}

// The results are dropped. An entry left without a state is given an initial one by Transition and
// evaluated too.
void VmOpTable::EvaluateAll() {
   for (Entry entry = table.begin(); entry != table.end(); ++entry) {
      const std::string& vmId = entry->first;
      Transition(entry, [&](State& state) { return state.OnEvaluate(vmId); });
   }
}

void VmOpTable::Reap() {
   for (Entry entry = table.begin(); entry != table.end();) {
      // Erasing returns the following iterator, so the loop must not advance by itself. Entries
      // without a state are kept.
      entry = entry->second && entry->second->IsReap() ? table.erase(entry) : std::next(entry);
   }
}

void VmOpTable::AcceptAll(VisitorBase& visitor) {
   for (const auto& [vmId, state] : table) {
      if (state) {
         state->Accept(&visitor);
      }
   }
}

// The pointer is borrowed from the table and holds only while the entry keeps that state. Finished
// states not yet reaped are returned as well.
State* VmOpTable::Find(const std::string& vmId) const {
   const auto found = table.find(vmId);
   return found == table.end() ? nullptr : found->second.Get();
}

void VmOpTable::Dump(Pelion::Writer& writer, int32_t indent) {
   WriteDumpLine(writer, indent, "VmOpTable", "(object)");
   WriteDumpLine(writer, indent + 4, "_vmMonitoringConfigProvider",
                 DumpAddress(vmMonitoringConfigProvider));
   WriteDumpLine(writer, indent + 4, "_vmcpConfigProvider", DumpAddress(vmcpConfigProvider));
   WriteDumpLine(writer, indent + 4, "_table", "(hash table)");
   PrintingVisitor printer(writer, indent + 8);
   AcceptAll(printer);
}

} // namespace Csi::Policies::VmOperations
