// The long-running operation: identity, steps, completion, result, error, progress and cancel.
#include "qor/common/QorLro.h"

#include "gen/tovan/TaskReason.h"
#include "gen/tovan/TaskReasonUser.h"
#include "gen/tovan/fault/InvalidState.h"
#include "lib/log/panic.h"
#include "ostra/Activation.h"
#include "ostra/FaultThrow.h"
#include "ostra/MoRef.h"
#include "ostra/Stub.h"
#include "ostra/TextDump.h"
#include "ostra/nalva/Nalva.h"
#include "pelion/core/Backtrace.h"
#include "pelion/core/Clock.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/Log.h"
#include "pelion/core/ScopeExitGuard.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/core/ThreadLogContext.h"
#include "pelion/core/TypeName.h"
#include "pelion/perfCounter/PublishedAccumulatorMap.h"
#include "pelion/system/BlockingRegion.h"
#include "pelion/system/ThreadPoolRecord.h"
#include "pelion/system/ThreadState.h"
#include "qor/common/QorConfig.h"
#include "qor/common/QorLocker.h"
#include "qor/common/QorLoggers.h"
#include "qor/common/QorLroList.h"
#include "qor/common/QorOstra.h"
#include "qor/common/QorProfiler.h"
#include "qor/common/QorTask.h"
#include "qor/common/QorThreadData.h"
#include "qor/common/WorkItem.h"

#include <algorithm>
#include <optional>
#include <typeinfo>
#include <vector>

namespace {

// Incremented before use, so the first operation of the process is "lro-1".
std::atomic<uint32_t> operationNumber{0};
// These settings are plain variables without a lock, so InitConfig has to write them before other
// threads read them. The values here apply until then.
int64_t taskTimeoutMs = 2400 * 1000;
int64_t fallbackPollingIntervalMs = 300 * 1000;
bool distributedBacktrace = false;

constexpr size_t kMaxOpIdLength = 256;

Pelion::Service::Logger* Logger() {
   // Module loggers live as long as the process: look it up once, not on every line.
   static Pelion::Service::Logger* const logger = QorGetModuleLogger("qorLro");
   return logger;
}

bool LogEnabled(int32_t level) {
   return Logger()->level >= level;
}

} // namespace

const QorLRO::ContextKey QorLRO::kInternalContext("qor", "internal");

int64_t QorLroConfig::GetTaskTimeoutMs() {
   return taskTimeoutMs;
}

int64_t QorLroConfig::GetFallbackPollingIntervalMs() {
   return fallbackPollingIntervalMs;
}

bool QorLroConfig::IsDistributedBacktraceEnabled() {
   return distributedBacktrace;
}

// Appends one message to the fault with the key "backtrace", the operation id as its argument and
// the formatted trace as its text. It changes the fault it is given, which is why SetErrorLocked
// passes its own clone.
void QorLroConfig::AddBacktraceEntry(Ostra::MethodFault& fault, const std::string& opId,
                                     Pelion::System::Backtrace* backtrace) {
   Pelion::Ref<Pelion::System::Backtrace> trace(backtrace);
   if (!trace) {
      // Without a trace from the exception one is taken here, and it then shows the path to this
      // call and not the place of the error.
      Pelion::System::GetSystemFactory()->CreateBacktrace(trace);
   }
   std::string text;
   if (trace) {
      trace->Format(text, 1, 0, Pelion::System::Backtrace::kMaxFrames, 0);
   }
   Pelion::Ref<Ostra::KeyAnyValue> argument(new Ostra::KeyAnyValue());
   argument->SetKey("opId");
   argument->SetValue(Ostra::Primitive<std::string>::Create(opId).Get());
   Pelion::Ref<Ostra::LocalizableMessage> entry(new Ostra::LocalizableMessage());
   entry->SetKey("backtrace");
   entry->GetArg()->Append(argument.Get());
   entry->SetMessage(text);
   fault.GetFaultMessage()->Append(entry.Get());
}

// ---- construction ----

QorLRO::QorLRO(const std::string& changeTag, bool taskFlag, const std::string& name,
               const std::string& opIdGiven, const ContextKey& contextKey, int32_t taskKind,
               bool isSubOperation, Ostra::MoRef* entity, LroPriority operationClass)
    : operationClass(operationClass), contextKey(contextKey), name(name),
      isSubOperation(isSubOperation) {
   Init(opIdGiven);
   // With TaskNone `task` stays null for good, and the methods below fall back on the operation's
   // own fields.
   if (taskKind != TaskNone) {
      MakeTask("", name, changeTag, taskFlag, taskKind, entity);
   }
}

// The form for an incoming call: the context key comes from the caller's session, and the call's
// target becomes the entity of the task.
QorLRO::QorLRO(const std::string& changeTag, bool taskFlag, const std::string& methodName,
               const std::string& name, const std::string& opIdGiven, LroPriority operationClass,
               int32_t taskKind, bool isSubOperation, Ostra::Activation* activation)
    : operationClass(operationClass), contextKey("session", QorOstra::GetSessionKey(activation)),
      activation(activation), methodName(methodName), name(name), isSubOperation(isSubOperation) {
   Init(opIdGiven);
   if (taskKind != TaskNone) {
      MakeTask(methodName, name, changeTag, taskFlag, taskKind, QorOstra::GetTarget(activation));
   }
}

QorLRO::~QorLRO() = default;

// Sets what both constructors share: the first step, the lock and the ids. The parent is the
// operation running on the creating thread, so an operation made inside another one's step gets an
// id that extends the parent's.
void QorLRO::Init(const std::string& opIdGiven) {
   step = [](QorLRO* operation) { return operation->MainStep(); };
   lock = new QorMutex("LroLock", 1, false);
   lroId = "lro-" + std::to_string(++operationNumber);
   QorThreadData* thread = QorThreadData::Get();
   QorLRO* parent = thread == nullptr ? nullptr : thread->currentOperation;
   if (!opIdGiven.empty()) {
      opId = opIdGiven;
   } else if (parent != nullptr) {
      const uint32_t child = ++parent->childCount;
      char suffix[16];
      // At least two hex digits: the third child of "abc" is "abc-03" and the 300th "abc-12c".
      // Eight digits, the most a 32-bit count needs, fit the buffer.
      snprintf(suffix, sizeof suffix, "%.2x", child);
      opId = parent->opId + "-" + suffix;
   } else {
      opId = lroId + "-" + Csi::NextOperationIdSuffix(32);
   }
   // Ids grow with each nesting level, and given ones can have any length; the excess is cut from
   // the end.
   if (opId.size() > kMaxOpIdLength) {
      opId.resize(kMaxOpIdLength);
   }
}

void QorLRO::MakeTask(const std::string& taskName, const std::string& descriptionId,
                      const std::string& changeTag, bool taskFlag, int32_t kind,
                      Ostra::MoRef* entity) {
   // The parent task is that of the operation running on this thread; there is none when the
   // thread has no record, no operation, or one without a task.
   QorThreadData* thread = QorThreadData::Get();
   QorTask* parent = thread == nullptr || thread->currentOperation == nullptr
                         ? nullptr
                         : thread->currentOperation->GetTask();
   task = new QorTask(taskName, descriptionId, changeTag, kind, entity, "", parent, taskFlag);
}

void QorLRO::InitConfig() {
   // The options are in seconds and the variables in milliseconds: the default 2400 becomes
   // 2,400,000.
   taskTimeoutMs = QorConfig::GetLong(2400, "task.timeout") * 1000;
   fallbackPollingIntervalMs = QorConfig::GetLong(300, "task.fallbackPollingInterval") * 1000;
   distributedBacktrace = QorConfig::GetBool(false, "distributedBacktrace.enabled");
}

void QorLRO::Queue() {
   QorLroList::QueueOrThrow(this);
}

// ---- identity ----

std::string QorLRO::GetStatsName() const {
   // typeid gives the most derived class only when construction is over; called from a constructor
   // it would name the class being constructed.
   return "LroStats/Type='" + Pelion::GetTypeName(typeid(*this)) + "'";
}

namespace {

// Builders of finished operations, reset, kept for the thread's next operations: making one
// costs several allocations, which every operation would otherwise pay.
class SpareStatsBuilders {
public:
   // The caller owns the builder from here on. An operation resumed on another thread may
   // therefore hand it to that thread's spares, and no lock is needed, since each thread touches
   // only its own list.
   std::unique_ptr<Pelion::PerfCounter::LwStatsBuilderImpl> Take() {
      if (spares.empty()) {
         return std::make_unique<Pelion::PerfCounter::LwStatsBuilderImpl>();
      }
      std::unique_ptr<Pelion::PerfCounter::LwStatsBuilderImpl> builder = std::move(spares.back());
      spares.pop_back();
      return builder;
   }
   void GiveBack(std::unique_ptr<Pelion::PerfCounter::LwStatsBuilderImpl> builder) {
      if (spares.size() < kMaxSpares) {
         // Reset before it is stored, or the next operation would publish this one's names and
         // values again. Past four spares the builder is simply freed.
         builder->Reset();
         spares.push_back(std::move(builder));
      }
   }

private:
   static constexpr size_t kMaxSpares = 4;
   std::vector<std::unique_ptr<Pelion::PerfCounter::LwStatsBuilderImpl>> spares;
};

SpareStatsBuilders& ThreadSpareStatsBuilders() {
   thread_local SpareStatsBuilders spares;
   return spares;
}

} // namespace

Pelion::PerfCounter::LwStatsBuilderImpl& QorLRO::GetStats() {
   // Made on first use, and again if asked for after Complete has given the builder away.
   if (!stats) {
      stats = ThreadSpareStatsBuilders().Take();
   }
   return *stats;
}

void QorLRO::InitStats() {
   GetStats().PushName(GetStatsName());
}

std::string QorLRO::GetUserName() {
   Pelion::Ref<Tovan::TaskReason> reason = GetUserInfo();
   // A null reason and one of another kind both make the cast null, which gives an empty name.
   auto* user = dynamic_cast<Tovan::TaskReasonUser*>(reason.Get());
   return user == nullptr ? std::string() : user->GetUserName();
}

std::string QorLRO::GetTaskTag() const {
   return task ? task->GetChangeTag() : std::string();
}

std::string QorLRO::GetLogId() const {
   return task ? task->GetKey() : lroId;
}

Pelion::Ref<Ostra::MoRef> QorLRO::GetTaskMoRef() const {
   return Pelion::Ref<Ostra::MoRef>(task ? task->GetMoRef() : nullptr);
}

uint64_t QorLRO::GetQueueTime() const {
   // Without a task no creation time is kept, so the answer is the present moment and a waiting
   // time computed from it is about zero.
   return task ? task->GetCreatedMonotonic() : Pelion::System::GetMonotonicTime();
}

// The task, when there is one, is the only holder of the reason; `userInfo` serves operations
// without a task. GetUserInfo makes the same choice.
void QorLRO::SetUserInfo(Tovan::TaskReason* reason) {
   if (task) {
      task->SetReason(reason);
      return;
   }
   QorLocker hold(*lock);
   userInfo = reason;
}

Pelion::Ref<Tovan::TaskReason> QorLRO::GetUserInfo() {
   if (task) {
      return task->GetReason();
   }
   QorLocker hold(*lock);
   // Made from the call on first demand and then kept, so the name is still known after
   // TakeActivation has removed the call.
   if (!userInfo && activation) {
      Pelion::Ref<Tovan::TaskReasonUser> user(new Tovan::TaskReasonUser());
      const std::string userName = QorOstra::GetSessionUserName(activation.Get());
      user->SetUserName(userName.empty() ? "_auth_anon_" : userName);
      userInfo = user;
   }
   return userInfo;
}

void QorLRO::SetDescription(Ostra::LocalizableMessage* message) {
   if (task) {
      task->SetDescription(message);
   }
}

// ---- state read by others ----

Pelion::Ref<Ostra::Activation> QorLRO::GetActivation() const {
   // Returns a counted reference taken under the lock, so the call stays alive for the caller even
   // if another thread takes it from the operation.
   QorLocker hold(*lock);
   return activation;
}

// Moves the call out in one step under the lock. Of several callers only the first gets it and the
// others get null, so a call is not answered twice by those who go through here.
Pelion::Ref<Ostra::Activation> QorLRO::TakeActivation() {
   QorLocker hold(*lock);
   Pelion::Ref<Ostra::Activation> taken;
   taken.Swap(activation);
   return taken;
}

int32_t QorLRO::GetSchedState() const {
   QorLocker hold(*lock);
   return schedState;
}

void QorLRO::SetSchedState(int32_t state) {
   QorLocker hold(*lock);
   schedState = state;
}

int32_t QorLRO::GetResultState() const {
   QorLocker hold(*lock);
   return resultState;
}

Pelion::Ref<Ostra::Any> QorLRO::GetResult() const {
   QorLocker hold(*lock);
   return result;
}

Pelion::Ref<Ostra::MethodFault> QorLRO::GetFault() const {
   QorLocker hold(*lock);
   return fault;
}

float QorLRO::GetPhasePercent() const {
   QorLocker hold(*lock);
   return phasePercent;
}

bool QorLRO::IsCancelRequested() const {
   QorLocker hold(*lock);
   return cancelRequested;
}

bool QorLRO::IsBackgroundTracking() const {
   QorLocker hold(*lock);
   return backgroundTracking;
}

Pelion::Optional<Pelion::System::DateTime> QorLRO::GetStartTime() const {
   QorLocker hold(*lock);
   return startTime;
}

Pelion::Optional<Pelion::System::DateTime> QorLRO::GetCompleteTime() const {
   QorLocker hold(*lock);
   return completeTime;
}

// Waits for the scheduling state, not for the result. SetResult and SetError wake the waiters too,
// but they go on waiting until MarkFinished has run. The first look avoids announcing a blocking
// region for an operation that is already finished.
bool QorLRO::WaitForCompletion(int64_t timeoutMs) {
   {
      QorLocker hold(*lock);
      if (schedState == Finished) {
         return true;
      }
   }
   // Operations run on the application's pool.
   Pelion::System::BlockingRegion blocking("QorLRO::WaitForCompletion of " + GetLogId(),
                                           Pelion::System::GetProcessThreadPool());
   // Declared after the region, so the lock is released before the region ends.
   QorLocker hold(*lock);
   return lock->WaitUntil([this] { return schedState == Finished; }, timeoutMs);
}

// ---- step context ----

// Makes the operation the thread's current one and carries its ids into the log context and
// into the request context of outgoing calls.
class QorLRO::StepContext {
public:
   // Saves what it replaces, so contexts can nest on one thread when a step runs inside another.
   // GetUserName may take the operation's lock, so the caller must not be holding it.
   explicit StepContext(QorLRO& operation) : thread(QorThreadData::Get()) {
      if (thread != nullptr) {
         previous = thread->currentOperation;
         thread->currentOperation = &operation;
      }
      if (!operation.opId.empty()) {
         setOpId = true;
         previousOpId = Pelion::Service::SetThreadLogContext("opID", operation.opId);
         requestContext.reset(new Ostra::ScopedRequestContextValue("operationID", operation.opId));
      }
      const std::string user = operation.GetUserName();
      if (!user.empty()) {
         setUser = true;
         previousUser = Pelion::Service::SetThreadLogContext("realUser", user);
      }
   }
   // Undoes the constructor in reverse order and only for what was set; otherwise the thread's
   // next log lines and calls would carry this operation's ids.
   ~StepContext() {
      if (setUser) {
         Pelion::Service::SetThreadLogContext("realUser", previousUser);
      }
      if (setOpId) {
         requestContext.reset();
         Pelion::Service::SetThreadLogContext("opID", previousOpId);
      }
      if (thread != nullptr) {
         thread->currentOperation = previous;
      }
   }
   StepContext(const StepContext&) = delete;
   StepContext& operator=(const StepContext&) = delete;

private:
   QorThreadData* const thread;
   QorLRO* previous = nullptr;
   bool setOpId = false;
   bool setUser = false;
   std::string previousOpId;
   std::string previousUser;
   std::unique_ptr<Ostra::ScopedRequestContextValue> requestContext;
};

// ---- steps ----

bool QorLRO::RunStep() {
   Step current;
   {
      QorLocker hold(*lock);
      // The step is copied under the lock and run without it. It can then lock the operation, and
      // replacing or clearing `step` meanwhile does not destroy the function being run.
      current = step;
   }
   // True means the operation is done, false that it waits to be resumed; an operation whose step
   // was cleared counts as done.
   return current ? current(this) : true;
}

// Settles the state after a step that is to be resumed. Normally Running becomes Descheduled and
// the operation rests until Reschedule. If Reschedule came while the step was still running, it
// has already turned Running into Descheduled; finding that here means a wake-up is due, so the
// state becomes Queued and the wake-up is not lost.
void QorLRO::StepReturned() {
   QorLocker hold(*lock);
   if (schedState == Running) {
      schedState = Descheduled;
   } else if (schedState == Descheduled) {
      schedState = Queued;
   }
}

void QorLRO::ClearStep() {
   QorLocker hold(*lock);
   step = nullptr;
}

// The first step of an operation: marks it running, runs the body with its exceptions turned into
// errors, and completes it. Unlike ContinuationStep it does not call AnswerCall.
bool QorLRO::MainStep() {
   StepContext context(*this);
   // The invocation drops the call from the operation; the final lines still name it.
   Pelion::Ref<Ostra::Activation> call = GetActivation();
   {
      QorLocker hold(*lock);
      resultState = StateRunning;
   }
   if (task) {
      task->SetState(StateRunning);
   }
   RunGuarded([this] { LroMain(); });
   // A body that started background work leaves completion to a later continuation, so neither
   // PostRun nor the default result may happen yet.
   if (IsBackgroundTracking()) {
      return false;
   }
   return Complete(call.Get());
}

QorLRO::LogData QorLRO::GetLogData(Ostra::Activation* call) const {
   LogData data;
   if (call != nullptr) {
      QorOstra::GetActivationLogData(call, data.object, data.method, data.level);
      return data;
   }
   data.object = task ? task->GetEntityName() : std::string();
   data.method = methodName.empty() ? name : methodName;
   // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
   // Operations with it log one level lower.
   data.level = data.method.rfind("QordInvtHostSyncHostLRO", 0) == 0 ? Pelion::Service::kLogVerbose
                                                                     : Pelion::Service::kLogInfo;
   return data;
}

void QorLRO::LroMain() {
   Pelion::Ref<Ostra::Activation> call = GetActivation();
   const LogData data = GetLogData(call.Get());
   const std::string logId = GetLogId();
   std::optional<QorProfiler> timing;
   if (!call) {
      timing.emplace("QorLro::LroMain", "TotalTime", &GetStats(), 200000);
      // Counted as failed in advance: if Run throws, the line at the end that clears the flag is
      // not reached and the profiler still reports a failure.
      timing->SetFailed(true);
   }
   const std::string session = call ? QorOstra::GetSessionLogName(call.Get()) : std::string();
   const std::string activityText =
       Pelion::FormatString("Task::%1::%2::%3::%4", logId, data.object, data.method, session);
   const int32_t activity = Pelion::System::PushThreadActivity(activityText.c_str());
   // Pops the activity on every way out, an exception from Run included. The text is declared
   // earlier and so outlives it.
   Pelion::ScopeExit popActivity([activity] { Pelion::System::PopThreadActivity(activity); });
   if (LogEnabled(data.level)) {
      Pelion::Service::Log(Logger(), data.level, "[QorLRO] -- BEGIN %1 -- %2 -- %3 -- %4", logId,
                           data.object, data.method, session);
   }
   InitStats();
   // Skipping leaves out only the body; MainStep still goes on to Complete.
   if (!ShouldSkip()) {
      Run();
   }
   if (timing) {
      timing->SetFailed(false);
   }
}

// Runs the function and turns what it throws into the operation's error. A method fault is kept as
// it is, while other exceptions become a system error with their text. The handlers take the lock
// themselves, so it must not be held by the caller. An operation that has already finished keeps
// its outcome, and a later exception is only logged.
void QorLRO::RunGuarded(const Pelion::Functor<void>& function) {
   try {
      function();
   } catch (const Ostra::MethodFault::Exception& e) {
      Pelion::Service::Log(Logger(), Pelion::Service::kLogError,
                           "[QorLRO] Unexpected Exception: %1", e);
      QorLocker hold(*lock);
      if (!IsFinishedLocked()) {
         SetErrorLocked(e.GetFault(), e.GetBacktrace());
      }
   } catch (const Pelion::Exception& e) {
      Pelion::Service::Log(Logger(), Pelion::Service::kLogError, "[QorLRO] Unhandled exception: %1",
                           e);
      QorLocker hold(*lock);
      if (!IsFinishedLocked()) {
         SetErrorLocked(Ostra::CreateSystemError(e.what()).Get(), e.GetBacktrace());
      }
   } catch (const std::exception& e) {
      // Not the core family: still an error of the operation, or its caller waits for ever.
      Pelion::Service::Log(Logger(), Pelion::Service::kLogError, "[QorLRO] Unhandled exception: %1",
                           e.what());
      QorLocker hold(*lock);
      if (!IsFinishedLocked()) {
         SetErrorLocked(Ostra::CreateSystemError(e.what()).Get(), nullptr);
      }
   }
}

// The common end of both kinds of step: PostRun, the log lines, a default result and the
// publishing of the statistics. `call` is used for logging only and may be null; the caller keeps
// it alive.
bool QorLRO::Complete(Ostra::Activation* call) {
   const LogData data = GetLogData(call);
   const std::string logId = GetLogId();
   // Guarded, so an exception from the hook becomes the operation's error if none is recorded and
   // the rest of the completion still happens.
   RunGuarded([this] { PostRun(); });
   if (LogEnabled(data.level)) {
      Pelion::Service::Log(Logger(), data.level, "[QorLRO] -- FINISH %1", logId);
   }
   {
      QorLocker hold(*lock);
      // A body that returned without setting anything has succeeded with no value. While the
      // operation still holds its call, nothing is filled in here.
      if (!activation && !IsFinishedLocked()) {
         SetResultLocked(nullptr);
      }
      if (fault && LogEnabled(Pelion::Service::kLogInfo)) {
         const std::string typeName = fault->GetType()->GetName();
         // Turning the fault into text can itself throw; the handler then logs the type alone, and
         // a failure in logging does not spoil the completion.
         try {
            const std::string faultText =
                Ostra::DumpTextToString(fault.Get(), Ostra::DumpFlag::kHideSecrets);
            Pelion::Service::Log(Logger(), Pelion::Service::kLogInfo,
                                 "[QorLRO] -- ERROR %1 -- %2 -- %3: %4:\nResult:\n%5\nArgs:\n%6",
                                 logId, data.object, data.method, typeName, faultText,
                                 call == nullptr ? std::string() : QorOstra::FormatArgs(call));
         } catch (const Pelion::Exception& e) {
            Pelion::Service::Log(Logger(), Pelion::Service::kLogInfo,
                                 "[QorLRO] -- ERROR %1 -- %2 -- %3: %4:\n<error serializing "
                                 "fault: %5>",
                                 logId, data.object, data.method, typeName, e);
         }
      }
      lock->Broadcast();
   }
   if (stats) {
      Pelion::PerfCounter::GetPublishedAccumulatorMap()->Merge(*stats);
      // Only after the merge, because giving the builder back resets it. The move leaves `stats`
      // null.
      ThreadSpareStatsBuilders().GiveBack(std::move(stats));
   }
   return true;
}

// ---- continuation ----

void QorLRO::SetContinuation(const Continuation& continuation) {
   {
      QorLocker hold(*lock);
      if (!trackedTasks.empty()) {
         throw Pelion::InvalidStateException();
      }
      step = [continuation](QorLRO* operation) {
         return operation->ContinuationStep(continuation);
      };
   }
   // Called with the lock released: Reschedule takes the scheduler lock first and the operation's
   // second, and holding the latter here would reverse that order.
   Reschedule();
}

void QorLRO::Reschedule() {
   int32_t state;
   {
      // With the scheduler lock a worker that is picking either sees the operation queued or
      // has already left and is no longer counted.
      QorExclusiveLocker scheduler(QorLroList::GetSchedulerLock());
      QorLocker hold(*lock);
      // Keeps the state from before the change; the decisions after the locks are released depend
      // on it.
      state = schedState;
      switch (state) {
      case Descheduled:
         schedState = Queued;
         break;
      case Running:
         // Not queued yet, because the step is still on its thread; StepReturned reads this state
         // as a request to queue the operation.
         schedState = Descheduled;
         break;
      case New:
      case Queued:
      case Finished:
         break;
      default:
         Pelion::Service::Log(Logger(), Pelion::Service::kLogError,
                              "[QorLRO] Unknown LRO queue state %1", state);
         break;
      }
   }
   // Only an operation queued by this very call needs a worker, and the scheduler is asked after
   // both locks are free.
   if (state == Descheduled) {
      QorLroList::ScheduleMore();
   }
   if (state != Running && LogEnabled(Pelion::Service::kLogVerbose)) {
      Pelion::Service::Log(Logger(), Pelion::Service::kLogVerbose,
                           "[QorLRO] Task %1 has been rescheduled", GetLogId());
   }
}

// Runs one resumption. A continuation that returns false is parked again with its call still in
// place; one that returns true or throws ends the operation, which is then completed and its
// caller answered.
bool QorLRO::ContinuationStep(const Continuation& continuation) {
   StepContext context(*this);
   const std::string logId = GetLogId();
   if (LogEnabled(Pelion::Service::kLogVerbose)) {
      Pelion::Service::Log(Logger(), Pelion::Service::kLogVerbose,
                           "[QorLRO] LRO %1 has been resumed", logId);
   }
   // Stays true when the continuation throws, as the assignment is then never made, so an
   // exception ends the operation instead of parking it with no one to resume it.
   bool complete = true;
   try {
      complete = continuation();
   } catch (const Ostra::MethodFault::Exception& e) {
      Pelion::Service::Log(Logger(), Pelion::Service::kLogError,
                           "[LroMainContinuation] Unexpected Exception: %1", e);
      QorLocker hold(*lock);
      if (!IsFinishedLocked()) {
         SetErrorLocked(e.GetFault(), e.GetBacktrace());
      }
   } catch (const Pelion::Exception& e) {
      Pelion::Service::Log(Logger(), Pelion::Service::kLogError,
                           "[LroMainContinuation] Unhandled exception: %1", e);
      QorLocker hold(*lock);
      if (!IsFinishedLocked()) {
         SetErrorLocked(Ostra::CreateSystemError(e.what()).Get(), e.GetBacktrace());
      }
   } catch (const std::exception& e) {
      Pelion::Service::Log(Logger(), Pelion::Service::kLogError,
                           "[LroMainContinuation] Unhandled exception: %1", e.what());
      {
         QorLocker hold(*lock);
         if (!IsFinishedLocked()) {
            SetErrorLocked(Ostra::CreateSystemError(e.what()).Get(), nullptr);
         }
      }
      if (QorConfig::GetBool(false, "debug.crashOnError")) {
         Panic("PANIC %s:%d\n", "qor/common/QorLro.cpp", __LINE__);
      }
   }
   if (!complete) {
      if (LogEnabled(Pelion::Service::kLogVerbose)) {
         Pelion::Service::Log(Logger(), Pelion::Service::kLogVerbose,
                              "[QorLRO] LRO %1 has been descheduled", logId);
      }
      return false;
   }
   // Taken before Complete, which fills in the default result only when the operation no longer
   // holds a call.
   Pelion::Ref<Ostra::Activation> call = TakeActivation();
   Complete(call.Get());
   // After Complete, because PostRun can still turn the outcome into an error and the answer has
   // to carry the final one.
   AnswerCall(call.Get());
   return true;
}

// Without an incoming call there is nobody to answer; QorActivationLRO overrides this.
void QorLRO::AnswerCall(Ostra::Activation*) {}

// ---- result and error ----

void QorLRO::SetResult(Ostra::Any* value) {
   QorLocker hold(*lock);
   SetResultLocked(value);
}

// The caller must hold the lock. The task is updated under it too, so others cannot see the
// operation finished with its task lagging behind through these locked readers.
void QorLRO::SetResultLocked(Ostra::Any* value) {
   result = value;
   resultState = StateSuccess;
   lock->Broadcast();
   if (task) {
      task->SetResult(value);
   }
}

void QorLRO::SetError(Ostra::MethodFault* given, Pelion::System::Backtrace* backtrace) {
   QorLocker hold(*lock);
   SetErrorLocked(given, backtrace);
}

void QorLRO::SetErrorLocked(Ostra::MethodFault* given, Pelion::System::Backtrace* backtrace) {
   // Cloned so that the backtrace entry below goes into the operation's own copy and not into the
   // caller's fault. A null fault still gives the state StateError.
   fault = given == nullptr ? nullptr : given->Clone();
   if (fault && distributedBacktrace) {
      QorLroConfig::AddBacktraceEntry(*fault, opId, backtrace);
   }
   resultState = StateError;
   lock->Broadcast();
   if (task) {
      // The task receives the caller's fault, without the added entry, together with the trace and
      // the id.
      task->SetError(given, backtrace, opId);
   }
}

// ---- marking, done by the scheduler under its lock and the operation's ----

void QorLRO::MarkRunning() {
   // An unset start time tells the first start from a resumption. Only a first start with a call
   // asks whether it can be cancelled; on a resumption the flag falls back to false until
   // SetCancelable sets it.
   const bool firstStart = !startTime.IsSet();
   cancelable =
       activation && firstStart ? QorOstra::IsActivationCancelable(activation.Get()) : false;
   schedState = Running;
   // Background work keeps its original start time, so its duration covers the pauses between
   // steps as well.
   if (!backgroundTracking) {
      startTime = Pelion::System::DateTime::UtcNow();
      if (task) {
         task->SetCancelable(cancelable);
         task->SetStartTime(*startTime);
      }
   }
}

void QorLRO::MarkFinished() {
   schedState = Finished;
   // Waiters wake here but go on only when the caller releases the lock, so they see the
   // completion time set below.
   lock->Broadcast();
   completeTime = Pelion::System::DateTime::UtcNow();
   if (task) {
      task->SetCompleteTime(*completeTime);
   }
}

// Needs the scheduler lock and the operation's lock. The old state tells which of the scheduler's
// collections to leave, so this has to happen before MarkFinished overwrites it.
void QorLRO::Finish(QorLRO* operation) {
   if (operation->schedState == Queued) {
      QorLroList::RemoveQueuedLocked(operation);
   } else if (operation->schedState == Running) {
      QorLroList::FinishRunningLocked(operation);
   }
   operation->MarkFinished();
   if (operation->task) {
      QorLroList::AddCompletedTask(operation->task.Get());
      operation->task->DetachOperation();
   }
}

// ---- progress ----

void QorLRO::SetPhasePercentDone(float percent) {
   if (GetResultState() != StateRunning) {
      Pelion::Service::Log(Logger(), Pelion::Service::kLogError,
                           "[QorLRO] Ignoring SetPhasePercentDone for a completed task.");
      return;
   }
   bool moved = false;
   {
      QorLocker hold(*lock);
      // Checked again because the state may have changed since the unlocked look above; a
      // completion in between is thrown as InvalidState rather than logged.
      if (resultState != StateRunning) {
         Pelion::Ref<Tovan::Fault::InvalidState> refused(new Tovan::Fault::InvalidState());
         refused->Throw();
      }
      const float clamped = std::min(100.0f, std::max(0.0f, percent));
      // Progress only moves forward: 130 is taken as 100, and a report of 30 after 40 changes
      // nothing and merely refreshes the task.
      if (clamped > phasePercent + 0.0001f) {
         phasePercent = clamped;
         moved = true;
      }
   }
   if (moved) {
      // Takes the lock itself, hence the call after the block.
      CalcOverallPercentDone();
   } else if (task) {
      task->RefreshProgress();
   }
}

// Takes the phase's progress as that of the whole operation and never lets the overall figure
// fall.
void QorLRO::CalcOverallPercentDone() {
   QorLocker hold(*lock);
   if (phasePercent > overallPercent + 0.0001f) {
      overallPercent = phasePercent;
      if (task) {
         task->SetProgress(overallPercent);
      }
   }
}

// ---- cancel ----

bool QorLRO::IsCancelable() {
   QorLocker hold(*lock);
   // The outcome state comes before the flag: a queued operation can be cancelled, one with a
   // result or an error cannot, and the flag decides only in between.
   switch (resultState) {
   case StateQueued:
      return true;
   case StateSuccess:
   case StateError:
      return false;
   default:
      return cancelable;
   }
}

void QorLRO::SetCancelable(bool value, bool refuse) {
   {
      QorLocker hold(*lock);
      cancelable = value;
   }
   if (task) {
      // Outside the lock; `refuse` matters only to the task.
      task->SetCancelable(value, refuse);
   }
}

// An operation still in the queue is finished on the spot with RequestCanceled. One that is
// running or parked only gets the request flag and OnCancel, and its own code has to act on them.
// Both locks are held for the decision, so no worker can pick the operation in the meantime.
void QorLRO::Cancel() {
   bool finishedHere = false;
   {
      QorExclusiveLocker scheduler(QorLroList::GetSchedulerLock());
      QorLocker hold(*lock);
      if (!cancelable) {
         Pelion::Ref<Ostra::Fault::NotSupported> refused(new Ostra::Fault::NotSupported());
         refused->Throw();
      }
      // A second request is refused just like one for a finished operation.
      if (cancelRequested || IsFinishedLocked()) {
         Pelion::Ref<Tovan::Fault::InvalidState> refused(new Tovan::Fault::InvalidState());
         refused->Throw();
      }
      if (schedState == Queued) {
         Finish(this);
         // It never ran, so start and completion are the same moment and the duration is zero.
         startTime = completeTime;
         if (task && completeTime.IsSet()) {
            task->SetStartTime(*completeTime);
         }
         resultState = StateRunning;
         Pelion::Ref<Ostra::Fault::RequestCanceled> canceled(new Ostra::Fault::RequestCanceled());
         SetErrorLocked(canceled.Get(), nullptr);
         // Drops the step together with whatever its function captured.
         step = nullptr;
         finishedHere = true;
      }
      if (LogEnabled(Pelion::Service::kLogVerbose)) {
         Pelion::Service::Log(Logger(), Pelion::Service::kLogVerbose, "[QorLRO] Cancelling %1:%2",
                              GetLogId(), methodName);
      }
      cancelRequested = true;
   }
   if (finishedHere) {
      // The call never ran: its caller still waits for an answer.
      Pelion::Ref<Ostra::Activation> call = TakeActivation();
      AnswerCall(call.Get());
   }
   OnCancel();
}

// ---- incoming calls ----

std::string QorActivationLRO::GetName() const {
   return GetMethodName().empty() ? QorLRO::GetName() : GetMethodName();
}

// Replaces the base version, so it must push the type name itself. The name of the call goes last,
// beneath "Task" when the method returns a task.
void QorActivationLRO::InitStats() {
   Pelion::PerfCounter::LwStatsBuilderImpl& builder = GetStats();
   builder.PushName(GetStatsName());
   if (returnsTask) {
      builder.PushName("Task");
   }
   builder.PushName("Actv='" + GetName() + "'");
}

void QorActivationLRO::Run() {
   QorOstra::InvokeActivation(this);
}

void QorActivationLRO::AnswerCall(Ostra::Activation* call) {
   // Null means that the call was already taken or never existed. A method that returns a task
   // does not get the outcome as its reply here.
   if (call == nullptr || returnsTask) {
      return;
   }
   // The references returned by the getters last until the end of the statement, which keeps both
   // raw pointers valid during the reply.
   QorOstra::ReplyToCaller(call, GetResult().Get(), GetFault().Get());
}
