// Background tracking of a remote task: the operation gives its worker back, follows the task's
// info through a task-info listener, polls when updates stop and continues when the task ends.
#include "qor/common/QorLro.h"

#include "gen/tovan/Task.h"
#include "gen/tovan/TaskInfo.h"
#include "gen/tovan/TaskInfo/State.h"
#include "gen/tovan/fault/Timedout.h"
#include "ostra/Equality.h"
#include "ostra/FaultThrow.h"
#include "ostra/LogAt.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/StubAdapter.h"
#include "ostra/nalva/Nalva.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "qor/common/QorLocker.h"
#include "qor/common/QorLoggers.h"
#include "qor/common/TaskInfoListener.h"

// TrackInBackground fills one of these records for a remote task, files it in trackedTasks and
// starts the listener. Each callback first takes the record out, so a callback that finds none
// does nothing. A finished task or a tracking failure then goes to the success or error function
// through Dispatch; otherwise StartTracking files the record again and listens on. When updates
// stop, HandleTrackingTimeout polls the remote host until the time-out is used up.
struct QorLRO::AsyncArgs {
   std::shared_ptr<TaskInfoListener> listener;
   int32_t progressSpan = 0;
   int32_t startProgress = 0;
   ProgressFn progressFn = nullptr;
   int32_t timeoutMs = 0;
   int32_t pollIntervalMs = 0;
   int32_t remainingMs = 0;
   int32_t pollMode = 0;
   bool cancelSent = false;
   Pelion::Ref<Tovan::TaskInfo> lastInfo;
   Pelion::Ref<TaskInfoChannel> channel;
   TaskInfoUpdateFn onUpdate;
   TaskInfoErrorFn onTimeout;
};

namespace {

Pelion::Service::Logger* Logger() {
   // Module loggers live as long as the process: look it up once, not on every line.
   static Pelion::Service::Logger* const logger = QorGetModuleLogger("qorLro");
   return logger;
}

template <typename... A> void Log(int32_t level, const char* format, const A&... args) {
   Ostra::LogAt(Logger(), level, format, args...);
}

// The publisher's connection, the stub adapter of the remote host; null when it has none.
Pelion::Ref<Ostra::StubAdapter> RemoteAdapter(TaskInfoListener& listener) {
   // The cast turns a connection of another kind into null, which callers handle as no adapter.
   Pelion::Ref<Pelion::Object> connection = listener.GetPublisher()->GetConnection();
   return Pelion::Ref<Ostra::StubAdapter>(dynamic_cast<Ostra::StubAdapter*>(connection.Get()));
}

Ostra::ManagedObjectType* TaskType() {
   return static_cast<Ostra::ManagedObjectType*>(Ostra::GetType<Tovan::Task>());
}

// The remote task's CancelTask and its "info", called on the adapter as a task stub would.
void CancelRemoteTask(Ostra::StubAdapter& adapter, Ostra::MoRef* remoteTask) {
   Pelion::Ref<Ostra::ManagedMethod> cancel = TaskType()->FindMember("cancelTask");
   Pelion::Ref<Ostra::Any> ignored;
   adapter.InvokeSync(remoteTask, cancel.Get(), Ostra::Arguments(), nullptr, ignored);
}

Pelion::Ref<Tovan::TaskInfo> FetchRemoteInfo(Ostra::StubAdapter& adapter,
                                             Ostra::MoRef* remoteTask) {
   Ostra::ManagedMethod* getter = TaskType()->FindProperty("info")->GetGetter();
   Pelion::Ref<Ostra::Any> value;
   adapter.InvokeSync(remoteTask, getter, Ostra::Arguments(), nullptr, value);
   // Null when the reply is not a TaskInfo; the caller compares and stores it without
   // dereferencing.
   return Pelion::Ref<Tovan::TaskInfo>(dynamic_cast<Tovan::TaskInfo*>(value.Get()));
}

} // namespace

// Sets the record up completely before listening starts, since a callback may need all of it. The
// value -2 for either time asks for the configured one.
void QorLRO::TrackInBackground(const std::shared_ptr<TaskInfoListener>& listener,
                               Ostra::MoRef* remoteTask, const SuccessFn& successFn,
                               const ErrorFn& errorFn, int32_t progressSpan, int32_t timeoutMs,
                               ProgressFn progressFn, int32_t pollMode, int32_t pollIntervalMs) {
   auto record = std::make_shared<AsyncArgs>();
   {
      QorLocker hold(*lock);
      backgroundTracking = true;
      // Progress of the remote task is added on top of the percentage reached at this moment, read
      // under the operation's lock.
      record->startProgress = int32_t(phasePercent);
   }
   record->listener = listener;
   record->progressSpan = progressSpan;
   record->progressFn = progressFn;
   record->timeoutMs = timeoutMs == -2 ? int32_t(QorLroConfig::GetTaskTimeoutMs()) : timeoutMs;
   // Without polling the listener waits the whole time-out in one go. With a time-out of 60000 and
   // an interval of 10000, polling gets six silent intervals before giving up.
   record->pollIntervalMs = pollMode == 0 ? record->timeoutMs
                            : pollIntervalMs == -2
                                ? int32_t(QorLroConfig::GetFallbackPollingIntervalMs())
                                : pollIntervalMs;
   record->remainingMs = record->timeoutMs;
   record->pollMode = pollMode;
   // The callbacks keep the operation alive while it is tracked. The operation in turn holds the
   // record, a cycle that ends once TakeTracked removes the record and it is let go.
   Pelion::Ref<QorLRO> self(this);
   Pelion::Ref<Ostra::MoRef> task(remoteTask);
   record->onUpdate = [self, task, successFn, errorFn] {
      self->HandleTrackingUpdate(task.Get(), false, successFn, errorFn);
   };
   record->onTimeout = [self, task, successFn, errorFn](Ostra::MethodFault* reason) {
      self->HandleTrackingTimeout(task.Get(), false, successFn, errorFn, reason);
   };
   StartTracking(remoteTask, record);
}

void QorLRO::MarkStarted() {
   QorLocker hold(*lock);
   backgroundTracking = true;
}

void QorLRO::StartTracking(Ostra::MoRef* remoteTask, const std::shared_ptr<AsyncArgs>& record) {
   {
      QorLocker hold(*lock);
      // Filed before listening, because a callback arriving at once would otherwise find no record
      // and be lost. The lock is not held across Listen.
      trackedTasks[remoteTask->GetId()] = record;
   }
   record->listener->Listen(remoteTask, record->pollIntervalMs, true, record->channel,
                            record->lastInfo, record->onUpdate, record->onTimeout);
}

std::shared_ptr<QorLRO::AsyncArgs> QorLRO::TakeTracked(Ostra::MoRef* remoteTask) {
   QorLocker hold(*lock);
   // Lookup and removal share one hold, so of two callbacks racing for the same task one gets the
   // record and the other gets null.
   auto found = trackedTasks.find(remoteTask->GetId());
   if (found == trackedTasks.end()) {
      return nullptr;
   }
   std::shared_ptr<AsyncArgs> record = found->second;
   trackedTasks.erase(found);
   return record;
}

void QorLRO::Dispatch(bool inlineCall, const Continuation& continuation) {
   // An inline call runs the continuation on the caller's stack; otherwise it is stored with the
   // operation to be run later.
   if (inlineCall) {
      continuation();
   } else {
      SetContinuation(continuation);
   }
}

void QorLRO::HandleTrackingUpdate(Ostra::MoRef* remoteTask, bool inlineCall,
                                  const SuccessFn& successFn, const ErrorFn& errorFn) {
   std::shared_ptr<AsyncArgs> record = TakeTracked(remoteTask);
   if (!record) {
      return;
   }
   // An own Ref, as the record is let go below while the continuation still needs the info.
   Pelion::Ref<Tovan::TaskInfo> info = record->lastInfo;
   // No info yet is treated like a queued task: tracking just goes on.
   const Tovan::TaskInfo::State state = info ? info->GetState() : Tovan::TaskInfo::State::queued;
   if (info && state == Tovan::TaskInfo::State::success) {
      if (GetResultState() == StateRunning) {
         // Success fills the whole span: a start of 20 and a span of 50 give 70, whatever progress
         // was last reported.
         SetPhasePercentDone(float(record->startProgress + record->progressSpan));
      }
      record->listener->StopListening();
      record.reset();
      Log(Pelion::Service::kLogVerbose,
          "[QorLRO] Dispatching Callback Functor for %1 which completed successfully from %2",
          remoteTask->GetId(), GetLogId());
      Dispatch(inlineCall, [successFn, info] { return successFn(info.Get()); });
      return;
   }
   if (info && state == Tovan::TaskInfo::State::error) {
      Pelion::Ref<Ostra::MethodFault> fault(info->GetError());
      // The error function gets a fault even when the remote task reports an error without one.
      if (!fault) {
         fault = Ostra::CreateSystemError("TaskInfo indicates error but no exception is specified");
      }
      record.reset();
      Log(Pelion::Service::kLogVerbose,
          "[QorLRO] Dispatching Error Handler Functor for %1 which completed with an error from "
          "%2",
          remoteTask->GetId(), GetLogId());
      Dispatch(inlineCall, [errorFn, fault] { return errorFn(fault.Get()); });
      return;
   }
   // An update that does not end the task starts the count-down afresh.
   record->remainingMs = record->timeoutMs;
   const bool running = GetResultState() == StateRunning;
   if (info && running && info->GetProgress().IsSet()) {
      // Scales the remote percentage into the span: start 20, span 50 and remote 30 give 20 + 1500
      // / 100 = 35. Multiplying first matters, as 30 / 100 would be 0 in whole numbers.
      const int32_t percent =
          record->startProgress + *info->GetProgress() * record->progressSpan / 100;
      SetPhasePercentDone(float(percent));
      if (record->progressFn != nullptr) {
         record->progressFn(percent);
      }
   }
   // A description with an empty key is ignored, so the one shown so far stays.
   if (info && running && info->GetDescription() != nullptr &&
       !info->GetDescription()->GetKey().empty()) {
      SetDescription(info->GetDescription());
   }
   // A cancel request reaches the remote task with an update, not at the moment it is made, and
   // once per record thanks to cancelSent.
   if (info && info->GetCancelable() && IsCancelable() && IsCancelRequested() &&
       !record->cancelSent) {
      ForwardCancel(remoteTask, *record);
   }
   StartTracking(remoteTask, record);
}

void QorLRO::ForwardCancel(Ostra::MoRef* remoteTask, AsyncArgs& record) {
   Log(Pelion::Service::kLogVerbose, "[QorLRO] Aborting TrackAndWait by %1:%2", GetLogId(),
       methodName);
   Pelion::Ref<Ostra::StubAdapter> adapter = RemoteAdapter(*record.listener);
   if (!adapter) {
      // Nothing was sent: the next update tries again.
      return;
   }
   try {
      CancelRemoteTask(*adapter, remoteTask);
   } catch (const Ostra::Fault::NotSupported::Exception& e) {
      Log(Pelion::Service::kLogVerbose,
          "[QorLRO::HandleTrackingUpdate] Could not cancel non-cancelable task. Exception: %1", e);
   } catch (const Ostra::Fault::InvalidRequest::Exception& e) {
      Log(Pelion::Service::kLogVerbose,
          "[QorLRO::HandleTrackingUpdate] Could not cancel task (Already completed?). "
          "Exception: %1",
          e);
   } catch (const Pelion::Exception& e) {
      Log(Pelion::Service::kLogError, "[%1] Unexpected exception while canceling task %2: %3",
          "HandleTrackingUpdate", remoteTask->GetId(), e);
   }
   // Also set after a failed call, so a refused cancel is not repeated on each update.
   record.cancelSent = true;
}

void QorLRO::HandleTrackingTimeout(Ostra::MoRef* remoteTask, bool inlineCall,
                                   const SuccessFn& successFn, const ErrorFn& errorFn,
                                   Ostra::MethodFault* reasonGiven) {
   std::shared_ptr<AsyncArgs> record = TakeTracked(remoteTask);
   if (!record) {
      return;
   }
   Pelion::Ref<Ostra::MethodFault> reason(reasonGiven);
   // Polling answers silence alone. Any other fault, a missing one, or polling switched off ends
   // the tracking here.
   if (!reason || dynamic_cast<Tovan::Fault::Timedout*>(reason.Get()) == nullptr ||
       record->pollMode == 0) {
      GiveUpTracking(remoteTask, inlineCall, errorFn, reason.Get());
      return;
   }
   Log(Pelion::Service::kLogWarning, "[QorLRO] No taskinfo property updates for %1 in %2 ms",
       remoteTask->GetId(), record->pollIntervalMs);
   // Counted before the poll but acted on after it: with 60000 and 10000, the sixth silence leaves
   // 0, yet one last poll may still bring news and save the tracking.
   record->remainingMs -= record->pollIntervalMs;
   const bool expired = record->remainingMs <= 0;
   auto giveUp = [&] {
      Log(Pelion::Service::kLogWarning, "[QorLRO] Timeout in taskinfo polling");
      GiveUpTracking(remoteTask, inlineCall, errorFn, reason.Get());
   };
   Pelion::Ref<Ostra::StubAdapter> adapter = RemoteAdapter(*record->listener);
   if (!adapter) {
      Log(Pelion::Service::kLogWarning,
          "[QorLRO] Can't query host for taskinfo polling (no adapter)");
      // Only news resets the count-down: a host nobody can reach ends in a time-out.
      if (expired) {
         giveUp();
      } else {
         StartTracking(remoteTask, record);
      }
      return;
   }
   try {
      Pelion::Ref<Tovan::TaskInfo> polled = FetchRemoteInfo(*adapter, remoteTask);
      if (Ostra::AreEqual(polled.Get(), record->lastInfo.Get())) {
         Log(Pelion::Service::kLogWarning, "[QorLRO] Taskinfo polling sees no change");
         if (expired) {
            GiveUpTracking(remoteTask, inlineCall, errorFn, reason.Get());
         } else {
            StartTracking(remoteTask, record);
         }
         return;
      }
      Log(Pelion::Service::kLogWarning, "[QorLRO] Taskinfo polling sees change");
      record->lastInfo = polled;
      // In this mode a change restarts the count-down and listening goes on; the polled info
      // itself is not acted on here.
      if (record->pollMode == 1) {
         record->remainingMs = record->timeoutMs;
         StartTracking(remoteTask, record);
         return;
      }
      {
         QorLocker hold(*lock);
         // HandleTrackingUpdate begins by taking the record out, so it must be filed again first.
         // The lock is given back before the call, which takes it itself.
         trackedTasks[remoteTask->GetId()] = record;
      }
      HandleTrackingUpdate(remoteTask, inlineCall, successFn, errorFn);
   } catch (const Tovan::Fault::Timedout::Exception&) {
      // A time-out of the poll itself ends the tracking even with time remaining.
      giveUp();
   } catch (const Ostra::Fault::ManagedObjectNotFound::Exception& e) {
      // The handlers run from the special fault to the general one; a base class placed earlier
      // would catch this one first.
      auto* missing = static_cast<Ostra::Fault::ManagedObjectNotFound*>(e.GetFault());
      Log(Pelion::Service::kLogWarning,
          "[QorLRO] While tracking task (%1), on remote host got ManagedObjectNotFound for "
          "object %2. Perhaps we have been waiting too long?",
          remoteTask->ToString(),
          missing != nullptr && missing->GetObj() != nullptr ? missing->GetObj()->ToString()
                                                             : std::string("(null)"));
      // The remote object is gone, so further polls could not succeed. The error function gets the
      // original time-out, not this fault.
      GiveUpTracking(remoteTask, inlineCall, errorFn, reason.Get());
   } catch (const Ostra::MethodFault::Exception& e) {
      Log(Pelion::Service::kLogWarning, "[QorLRO] Error in taskinfo polling: %1", e);
      // Other faults may pass, so tracking goes on until the count-down runs out.
      if (expired) {
         giveUp();
      } else {
         StartTracking(remoteTask, record);
      }
   } catch (const Pelion::Exception& e) {
      Log(Pelion::Service::kLogWarning,
          "[QorLRO::HandleTrackingTimeout] Error in taskinfo polling: %1", e);
      // A host that fails every poll must not be tracked for ever either.
      if (expired) {
         giveUp();
      } else {
         StartTracking(remoteTask, record);
      }
   }
}

void QorLRO::GiveUpTracking(Ostra::MoRef* remoteTask, bool inlineCall, const ErrorFn& errorFn,
                            Ostra::MethodFault* given) {
   // Callers have already taken the record out, so nothing more is tracked and the error function
   // is the last thing to run.
   Pelion::Ref<Ostra::MethodFault> reason(given);
   if (dynamic_cast<Tovan::Fault::Timedout*>(reason.Get()) != nullptr) {
      Log(Pelion::Service::kLogWarning, "[QorLRO] Timeout waiting on updates for %1",
          remoteTask->GetId());
   }
   // Has to come before the log line, which reads the reason's message, and it gives the error
   // function a fault in every case.
   if (!reason) {
      reason = Ostra::CreateSystemError("System Error");
   }
   Log(Pelion::Service::kLogVerbose,
       "[QorLRO] Dispatching Error Handler Functor for %1 which aborted due to %2 from %3",
       remoteTask->GetId(), reason->GetMessage(), GetLogId());
   Dispatch(inlineCall, [errorFn, reason] { return errorFn(reason.Get()); });
}
