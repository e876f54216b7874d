// The long-running operation of the shared runtime: one piece of work run by the operation
// scheduler, reported by a task, with its own operation id, progress, result and cancel.
#pragma once

#include "pelion/core/DateTime.h"
#include "pelion/core/Functor.h"
#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Optional.h"
#include "pelion/core/Ref.h"
#include "pelion/perfCounter/LwStatsBuilderImpl.h"
#include "qor/common/QorMutex.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace Ostra {
class Activation;
class Any;
class LocalizableMessage;
class ManagedObjectType;
class MethodFault;
class MoRef;
} // namespace Ostra
namespace Pelion::System {
class Backtrace;
}
namespace Tovan {
class TaskInfo;
class TaskReason;
} // namespace Tovan

class QorTask;
class TaskInfoListener;
class TaskInfoChannel;

// Settings read at start-up, and the backtrace entry of distributed backtraces.
namespace QorLroConfig {
int64_t GetTaskTimeoutMs();
int64_t GetFallbackPollingIntervalMs();
bool IsDistributedBacktraceEnabled();
// Appends the "backtrace" message with the operation id; a fresh backtrace of the calling
// thread when none is given.
void AddBacktraceEntry(Ostra::MethodFault& fault, const std::string& opId,
                       Pelion::System::Backtrace* backtrace);
} // namespace QorLroConfig

class QorLRO : public Pelion::ObjectImpl {
public:
   // The classes of the operation scheduler; the value indexes its per-class arrays.
   enum LroPriority : int32_t { Internal = 0, Blocker = 1, ShortRunning = 2, LongRunning = 3 };
   enum SchedState : int32_t { New = 0, Queued = 1, Running = 2, Finished = 3, Descheduled = 4 };
   // The values of the task's state.
   enum ResultState : int32_t {
      StateQueued = 0,
      StateRunning = 1,
      StateSuccess = 2,
      StateError = 3
   };
   // Task kinds: a published task, a task of the caller's session, no task.
   enum TaskKind : int32_t { TaskPublished = 0, TaskSession = 1, TaskNone = 2 };

   using ContextKey = std::pair<std::string, std::string>;
   // A step answers true when the operation is complete.
   using Step = Pelion::Functor<bool, QorLRO*>;
   using Continuation = Pelion::Functor<bool>;
   using SuccessFn = Pelion::Functor<bool, Tovan::TaskInfo*>;
   using ErrorFn = Pelion::Functor<bool, Ostra::MethodFault*>;
   using ProgressFn = void (*)(int32_t percent);

   // The fairness key of internal operations.
   static const ContextKey kInternalContext;

   // Internal operations.
   QorLRO(const std::string& changeTag, bool taskFlag, const std::string& name,
          const std::string& opId, const ContextKey& contextKey, int32_t taskKind,
          bool isSubOperation, Ostra::MoRef* entity, LroPriority operationClass);
   // Incoming calls: the fairness context is the caller's session.
   QorLRO(const std::string& changeTag, bool taskFlag, const std::string& methodName,
          const std::string& name, const std::string& opId, LroPriority operationClass,
          int32_t taskKind, bool isSubOperation, Ostra::Activation* activation);

   // Reads "task.timeout", "task.fallbackPollingInterval" and "distributedBacktrace.enabled".
   static void InitConfig();

   // Submits to the scheduler; SystemError "Too many outstanding operations" when the class
   // queue is full.
   void Queue();
   // The next step; InvalidStateException while a remote task is still tracked.
   void SetContinuation(const Continuation& continuation);
   void Reschedule();
   // NotSupported when not cancelable, InvalidState when already cancelling or finished. A
   // queued operation finishes at once with RequestCanceled.
   void Cancel();

   void SetResult(Ostra::Any* result);
   void SetError(Ostra::MethodFault* fault, Pelion::System::Backtrace* backtrace);
   void SetPhasePercentDone(float percent);
   bool IsCancelable();
   void SetCancelable(bool value, bool refuse);
   void SetDescription(Ostra::LocalizableMessage* message);
   void SetUserInfo(Tovan::TaskReason* reason);
   Pelion::Ref<Tovan::TaskReason> GetUserInfo();

   std::string GetTaskTag() const;
   std::string GetLogId() const;
   Pelion::Ref<Ostra::MoRef> GetTaskMoRef() const;
   uint64_t GetQueueTime() const;

   // Background tracking of a remote task, called from inside a step. -2 for the time-out
   // or the poll interval means the configured one.
   void TrackInBackground(const std::shared_ptr<TaskInfoListener>& listener,
                          Ostra::MoRef* remoteTask, const SuccessFn& successFn,
                          const ErrorFn& errorFn, int32_t progressSpan, int32_t timeoutMs,
                          ProgressFn progressFn, int32_t pollMode, int32_t pollIntervalMs);
   // The mark that tracking sets, alone: the running step does not complete the operation, a
   // continuation handed in later does.
   void MarkStarted();

   // The per-method tables, keyed "<type name>::<method name>". Written during single-threaded
   // start-up only, read without a lock afterwards.
   static std::string MakeMethodKey(const Ostra::ManagedObjectType* type,
                                    const std::string& methodName);
   static void SetMethodPriority(const Ostra::ManagedObjectType* type,
                                 const std::string& methodName, LroPriority priority);
   static bool GetMethodPriority(const std::string& key, LroPriority& out);
   static bool GetMethodTaskVisibility(const std::string& key, bool& out);
   static bool GetMethodCancelable(const Ostra::ManagedObjectType* type,
                                   const std::string& methodName, bool& out);
   // The cancelable table's value, false when the method has no entry.
   static bool IsMethodCancelable(const Ostra::ManagedObjectType* type,
                                  const std::string& methodName);

   // What the scheduler, the task and the invocation of incoming calls read.
   LroPriority GetOperationClass() const { return operationClass; }
   const ContextKey& GetContextKey() const { return contextKey; }
   // Made by the first step that records a sample, on the worker that runs it: the thread
   // that queues an operation does not build statistics it never fills.
   Pelion::PerfCounter::LwStatsBuilderImpl& GetStats();
   QorMutex& GetLock() const { return *lock; }
   QorTask* GetTask() const { return task.Get(); }
   const std::string& GetLroId() const { return lroId; }
   const std::string& GetOpId() const { return opId; }
   const std::string& GetMethodName() const { return methodName; }
   // Under the operation's lock.
   Pelion::Ref<Ostra::Activation> GetActivation() const;
   // Takes the activation out of the operation.
   Pelion::Ref<Ostra::Activation> TakeActivation();
   int32_t GetSchedState() const;
   void SetSchedState(int32_t state);
   int32_t GetResultState() const;
   Pelion::Ref<Ostra::Any> GetResult() const;
   Pelion::Ref<Ostra::MethodFault> GetFault() const;
   float GetPhasePercent() const;
   bool IsCancelRequested() const;
   bool IsBackgroundTracking() const;
   Pelion::Optional<Pelion::System::DateTime> GetStartTime() const;
   Pelion::Optional<Pelion::System::DateTime> GetCompleteTime() const;
   // Waits until the scheduler has finished the operation; false when the time ran out. On a
   // pool thread a blocking region of the application's pool, which may refuse the wait with
   // BlockingCallRefusedException (BlockingRegion).
   bool WaitForCompletion(int64_t timeoutMs);

   // Scheduler hooks; the scheduler lock and the operation's lock are held.
   void MarkRunning();
   void MarkFinished();
   // A step that did not complete: Running becomes Descheduled, and a Descheduled left by a
   // reschedule during the step becomes Queued.
   void StepReturned();
   // Runs the current step on a scheduler worker.
   bool RunStep();
   void ClearStep();
   static void Finish(QorLRO* operation);

   // The default step, and the continuation's.
   bool MainStep();
   bool ContinuationStep(const Continuation& continuation);

protected:
   ~QorLRO() override;

   virtual void InitStats();
   virtual bool ShouldSkip() { return false; }
   virtual void Run() = 0;
   virtual void PostRun() {}
   virtual void OnCancel() {}
   virtual std::string GetStatsName() const;
   virtual std::string GetName() const { return name; }
   virtual std::string GetUserName();
   virtual void CalcOverallPercentDone();

   // Answers the caller of an incoming call whose invocation did not: a call cancelled while
   // queued, or one that completed in a continuation step. Nothing for other operations.
   virtual void AnswerCall(Ostra::Activation* call);

private:
   struct AsyncArgs;
   struct LogData {
      std::string object;
      std::string method;
      int32_t level;
   };
   class StepContext;

   void Init(const std::string& opIdGiven);
   void MakeTask(const std::string& taskName, const std::string& descriptionId,
                 const std::string& changeTag, bool taskFlag, int32_t kind, Ostra::MoRef* entity);
   LogData GetLogData(Ostra::Activation* activation) const;
   void LroMain();
   void RunGuarded(const Pelion::Functor<void>& function);
   bool Complete(Ostra::Activation* activation);
   void SetErrorLocked(Ostra::MethodFault* fault, Pelion::System::Backtrace* backtrace);
   void SetResultLocked(Ostra::Any* value);
   bool IsFinishedLocked() const {
      return resultState == StateSuccess || resultState == StateError;
   }

   void StartTracking(Ostra::MoRef* remoteTask, const std::shared_ptr<AsyncArgs>& record);
   std::shared_ptr<AsyncArgs> TakeTracked(Ostra::MoRef* remoteTask);
   void HandleTrackingUpdate(Ostra::MoRef* remoteTask, bool inlineCall, const SuccessFn& successFn,
                             const ErrorFn& errorFn);
   void HandleTrackingTimeout(Ostra::MoRef* remoteTask, bool inlineCall, const SuccessFn& successFn,
                              const ErrorFn& errorFn, Ostra::MethodFault* reason);
   void GiveUpTracking(Ostra::MoRef* remoteTask, bool inlineCall, const ErrorFn& errorFn,
                       Ostra::MethodFault* reason);
   void ForwardCancel(Ostra::MoRef* remoteTask, AsyncArgs& record);
   void Dispatch(bool inlineCall, const Continuation& continuation);

   LroPriority operationClass;
   ContextKey contextKey;
   // Touched only by the running step.
   std::unique_ptr<Pelion::PerfCounter::LwStatsBuilderImpl> stats;
   int32_t schedState = New;
   Step step;
   Pelion::Ref<Ostra::Activation> activation;
   bool backgroundTracking = false;
   std::map<std::string, std::shared_ptr<AsyncArgs>> trackedTasks;
   Pelion::Ref<QorMutex> lock;
   std::string lroId;
   std::string methodName;
   std::string name;
   std::string opId;
   bool isSubOperation = false;
   int32_t resultState = StateQueued;
   Pelion::Ref<Ostra::Any> result;
   Pelion::Ref<Ostra::MethodFault> fault;
   float phasePercent = 0;
   float overallPercent = 0;
   Pelion::Optional<Pelion::System::DateTime> startTime;
   Pelion::Optional<Pelion::System::DateTime> completeTime;
   bool cancelable = true;
   bool cancelRequested = false;
   Pelion::Ref<QorTask> task;
   Pelion::Ref<Tovan::TaskReason> userInfo;
   std::atomic<uint32_t> childCount{0};
};

// The operation of one incoming call; the two flags say whether the invoked method returns a
// task.
class QorActivationLRO : public QorLRO {
public:
   using QorLRO::QorLRO;

   bool returnsTask = false;
   bool answersWithTask = false;

protected:
   std::string GetStatsName() const override { return "ActivationStats"; }
   std::string GetName() const override;
   void InitStats() override;
   // Invokes the call with its activation current.
   void Run() override;
   void AnswerCall(Ostra::Activation* call) override;
};

// The thread budget the agent's start sequence hands to the scheduler.
struct LroThreadBudget {
   uint32_t minRootLros = 8;
   uint32_t maxRootLros = 32;
   int32_t reserved[4] = {0, 0, 6, 2};
   uint32_t threadsPerLro[4] = {1, 1, 1, 1};
};
