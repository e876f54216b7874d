// Runs the actions of the commands this host received: one action per VM, strict restart
// priority, a limit of running actions per placement type.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"
#include "pelion/core/Writer.h"
#include "qor/common/QorMutex.h"
#include "qor/csi/kel/execution/CommandAction.h"
#include "qor/csi/kel/execution/ExecutionCommand.h"
#include "qor/csi/kel/execution/ExecutionPlacement.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace Csi::Execution {

class VmPlacementActionScheduler : public Pelion::ObjectImpl {
public:
   using ActionFn = std::function<void(const Pelion::Ref<CommandAction>&)>;

   // `report` takes the actions the scheduler refuses (the execution manager's completion);
   // `start` runs a ready action (by default as its own long-running operation).
   VmPlacementActionScheduler(const Pelion::Ref<QorMutex>& lock,
                              const Pelion::Ref<ExecutionPlacement>& placement, ActionFn report,
                              ActionFn start = {});

   // Waiting actions start at the next admission or removal.
   void SetMaxConcurrency(int32_t type, int32_t max);
   // How long a started action may hold its slot before it is taken as failed (Timedout).
   void SetRunDeadline(uint64_t deadlineUs);
   void ExecuteCommand(const Pelion::Ref<ExecutionCommand>& command);
   // Admits a locally retried action again, under the priority it was given before.
   void ExecuteAction(const Pelion::Ref<CommandAction>& action);
   // Forgets a finished action and starts what became ready.
   void RemoveAction(const Pelion::Ref<CommandAction>& action);
   // Whether an action of the VM runs now (of any type).
   bool IsActionRunning(int32_t type, const std::string& cfgPath);
   void Dump(Pelion::Writer& writer);

protected:
   ~VmPlacementActionScheduler() override = default;

private:
   using ActionSequence = std::list<Pelion::Ref<CommandAction>>;
   struct ActionIdentityHash {
      size_t operator()(const Pelion::Ref<CommandAction>& action) const {
         return std::hash<const CommandAction*>()(action.Get());
      }
   };
   struct PriorityBucket {
      PriorityBucket() : running(10) {}
      std::unordered_set<Pelion::Ref<CommandAction>, ActionIdentityHash> running;
      ActionSequence pending;
   };

   void AddActionPriority(const ActionList& actions);
   // Under `lock`.
   bool AddPendingActionInt(const Pelion::Ref<CommandAction>& action);
   void GetReadyActionsInt(ActionSequence& ready);
   int32_t& MaxConcurrencyInt(int32_t type) { return maxConcurrency[type]; }
   // Without `lock`.
   void ExecuteActions(const ActionSequence& actions);
   void AbortAction(const Pelion::Ref<CommandAction>& action);

   const Pelion::Ref<QorMutex> lock;
   const Pelion::Ref<ExecutionPlacement> placement;
   const ActionFn report;
   const ActionFn start;
   // The master's execution time-out by default: past it the master has given the VM to a
   // new attempt, so no action may still hold it here.
   std::atomic<uint64_t> runDeadlineUs{uint64_t(900) * 1000000};
   std::map<int32_t, int32_t> maxConcurrency;
   std::map<int32_t, int32_t> runningCount;
   std::unordered_map<std::string, Pelion::Ref<CommandAction>> actions;
   std::map<int32_t, PriorityBucket> buckets;
};

} // namespace Csi::Execution
