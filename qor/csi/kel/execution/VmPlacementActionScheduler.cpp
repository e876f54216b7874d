// The action scheduler.
#include "qor/csi/kel/execution/VmPlacementActionScheduler.h"

#include "ostra/FaultThrow.h"
#include "pelion/core/Formatter.h"
#include "qor/common/QorLocker.h"
#include "qor/csi/kel/execution/CommandActionLRO.h"
#include "qor/csi/kel/execution/ExecutionLogger.h"

#include <exception>

namespace Csi::Execution {
namespace {

int32_t ActionType(const CommandAction& action) {
   return action.placementType.IsSet() ? action.placementType.GetValue() : 0;
}

void QueueActionOperation(const Pelion::Ref<CommandAction>& action) {
   Pelion::Ref<CommandActionLRO> operation(new CommandActionLRO(action));
   operation->Queue();
}

} // namespace

VmPlacementActionScheduler::VmPlacementActionScheduler(
    const Pelion::Ref<QorMutex>& lock, const Pelion::Ref<ExecutionPlacement>& placement,
    ActionFn report, ActionFn start)
    : lock(lock), placement(placement), report(std::move(report)),
      start(start ? std::move(start) : ActionFn(QueueActionOperation)), actions(10) {
   actions.max_load_factor(1.0);
}

void VmPlacementActionScheduler::SetMaxConcurrency(int32_t type, int32_t max) {
   {
      QorLocker hold(*lock);
      maxConcurrency[type] = max;
   }
   LogAt(kLogVerbose, "[ActionScheduler] Max concurrency for type %1 is %2", type, max);
}

void VmPlacementActionScheduler::SetRunDeadline(uint64_t deadlineUs) {
   runDeadlineUs = deadlineUs;
}

void VmPlacementActionScheduler::AddActionPriority(const ActionList& list) {
   constexpr const char* kTag = "VmPlacementActionScheduler::AddActionPriority";
   for (const Pelion::Ref<CommandAction>& action : list) {
      if (action->abortReason > kAbortFailed) {
         continue;
      }
      bool enabled = true;
      int32_t priority = 0;
      placement->GetVmRestartPriority(ActionType(*action), action->cfgPath, enabled, priority);
      if (!enabled) {
         LogAt(kLogWarning, "[%1] VM %2 is disabled in local configuration, fail the %3 action",
               kTag, action->cfgPath, GetPlacementTypeName(*action));
         action->Abort(kAbortDisabledLocally);
      } else {
         action->priority = priority;
      }
   }
}

bool VmPlacementActionScheduler::AddPendingActionInt(const Pelion::Ref<CommandAction>& action) {
   constexpr const char* kTag = "ActionScheduler::AddPendingActionInt";
   if (action->abortReason > kAbortFailed) {
      return false;
   }
   auto held = actions.find(action->cfgPath);
   if (held != actions.end()) {
      LogAt(kLogVerbose, "[%1] An action of Vm %2 exists", kTag, action->cfgPath);
      action->Abort(GetPlacementTypeName(*held->second) == GetPlacementTypeName(*action)
                        ? kAbortSameTypeScheduled
                        : kAbortOtherTypeScheduled);
      return false;
   }
   actions.emplace(action->cfgPath, action);
   buckets[action->priority].pending.push_back(action);
   LogAt(kLogVerbose, "[%1] Added pending action opId = %2, cfgPath = %3, type = %4, priority = %5",
         kTag, action->opId, action->cfgPath, GetPlacementTypeName(*action), action->priority);
   return true;
}

void VmPlacementActionScheduler::GetReadyActionsInt(ActionSequence& ready) {
   constexpr const char* kTag = "ActionScheduler::GetReadyActionsInt";
   ready.clear();
   for (auto at = buckets.rbegin(); at != buckets.rend(); ++at) {
      PriorityBucket& bucket = at->second;
      if (bucket.running.empty() && bucket.pending.empty()) {
         continue;
      }
      // Only the highest busy bucket; its first blocked action blocks the rest.
      while (!bucket.pending.empty()) {
         const Pelion::Ref<CommandAction> action = bucket.pending.front();
         const int32_t type = ActionType(*action);
         const int32_t max = MaxConcurrencyInt(type);
         if (max <= 0 || runningCount[type] >= max) {
            LogAt(kLogVerbose,
                  "[%1] %2 actions are still pending because type %3 reaches max concurrency %4",
                  kTag, bucket.pending.size(), GetPlacementTypeName(*action), max);
            break;
         }
         bucket.pending.pop_front();
         bucket.running.insert(action);
         ready.push_back(action);
         ++runningCount[type];
      }
      return;
   }
}

void VmPlacementActionScheduler::ExecuteActions(const ActionSequence& list) {
   constexpr const char* kTag = "VmPlacementActionScheduler::ExecuteActions";
   for (const Pelion::Ref<CommandAction>& action : list) {
      LogAt(kLogVerbose, "[%1] Execute action opId = %2 for %3", kTag, action->opId,
            action->cfgPath);
      Pelion::Ref<Ostra::MethodFault> refusal;
      std::string detail;
      bool begun = false;
      try {
         action->BeginRun(runDeadlineUs);
         begun = true;
         start(action);
         continue;
      } catch (const Ostra::MethodFault::Exception& e) {
         refusal = e.GetFault();
         detail = e.what();
      } catch (const std::exception& e) {
         refusal = Ostra::CreateSystemError(e.what());
         detail = e.what();
      }
      // Counted as running, the action would hold its VM and its place for good; one that
      // reported its end before the exception holds neither.
      LogAt(kLogWarning, "[%1] Could not start action opId = %2 for %3: %4", kTag, action->opId,
            action->cfgPath, detail);
      if (begun && !action->EndRun()) {
         continue;
      }
      action->SetFault(refusal.Get());
      action->abortReason = kAbortFailed;
      RemoveAction(action);
      report(action);
   }
}

void VmPlacementActionScheduler::AbortAction(const Pelion::Ref<CommandAction>& action) {
   LogAt(kLogVerbose, "[%1] Abort action %2, reason = %3",
         "VmPlacementActionScheduler::AbortAction", action->opId, action->abortReason.load());
   report(action);
}

void VmPlacementActionScheduler::ExecuteCommand(const Pelion::Ref<ExecutionCommand>& command) {
   constexpr const char* kTag = "VmPlacementActionScheduler::ExecuteCommand";
   ActionList list;
   command->GetActions(list);
   LogAt(kLogVerbose, "[%1] Start a command with %2 actions on local host", kTag, list.size());
   AddActionPriority(list);
   ActionList refused;
   ActionSequence ready;
   {
      QorLocker hold(*lock);
      for (const Pelion::Ref<CommandAction>& action : list) {
         if (!AddPendingActionInt(action)) {
            LogAt(kLogVerbose, "[%1] Action %2 is aborted", kTag, action->cfgPath);
            refused.push_back(action);
         }
      }
      GetReadyActionsInt(ready);
   }
   for (const Pelion::Ref<CommandAction>& action : refused) {
      AbortAction(action);
   }
   ExecuteActions(ready);
}

void VmPlacementActionScheduler::ExecuteAction(const Pelion::Ref<CommandAction>& action) {
   ActionSequence ready;
   {
      QorLocker hold(*lock);
      if (!AddPendingActionInt(action)) {
         LogAt(kLogVerbose, "[%1] Action %2 is aborted",
               "VmPlacementActionScheduler::ExecuteAction", action->cfgPath);
      }
      GetReadyActionsInt(ready);
   }
   ExecuteActions(ready);
   if (action->abortReason > kAbortFailed) {
      AbortAction(action);
   }
}

void VmPlacementActionScheduler::RemoveAction(const Pelion::Ref<CommandAction>& action) {
   if (action->abortReason > kAbortFailed) {
      return;
   }
   ActionSequence ready;
   {
      QorLocker hold(*lock);
      auto held = actions.find(action->cfgPath);
      if (held == actions.end()) {
         return;
      }
      actions.erase(held);
      auto bucket = buckets.find(action->priority);
      if (bucket != buckets.end()) {
         bucket->second.running.erase(action);
      }
      --runningCount[ActionType(*action)];
      LogAt(kLogVerbose, "[%1] Action is removed: opId = %2", "ActionScheduler::RemoveAction",
            action->opId);
      GetReadyActionsInt(ready);
   }
   ExecuteActions(ready);
}

bool VmPlacementActionScheduler::IsActionRunning(int32_t, const std::string& cfgPath) {
   QorLocker hold(*lock);
   if (actions.find(cfgPath) == actions.end()) {
      return false;
   }
   for (const auto& [priority, bucket] : buckets) {
      for (const Pelion::Ref<CommandAction>& action : bucket.running) {
         if (action->cfgPath == cfgPath) {
            return true;
         }
      }
   }
   return false;
}

void VmPlacementActionScheduler::Dump(Pelion::Writer& writer) {
   using Pelion::Format;
   QorLocker hold(*lock);
   Format(writer, "\t %1 Vms are being scheduled\n", actions.size());
   for (const auto& [cfgPath, action] : actions) {
      Format(writer, "\t\t %1, opId = %2\n", cfgPath, action->opId);
   }
   const std::string prefix = "\t\t";
   for (const auto& [priority, bucket] : buckets) {
      Format(writer, "\t Priority Bucket %1\n", priority);
      Format(writer, "%1 %2 Running Actions\n", prefix, bucket.running.size());
      for (const Pelion::Ref<CommandAction>& action : bucket.running) {
         Format(writer, "%1\t %2\n", prefix, action->Describe());
      }
      Format(writer, "%1 %2 Pending Actions\n", prefix, bucket.pending.size());
      for (const Pelion::Ref<CommandAction>& action : bucket.pending) {
         Format(writer, "%1\t %2\n", prefix, action->Describe());
      }
   }
}

} // namespace Csi::Execution
