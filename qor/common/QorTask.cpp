// The task object: its info, the task API and the writes of its operation.
#include "qor/common/QorTask.h"

#include "gen/tovan/ManagedEntity.h"
#include "gen/tovan/TaskInfo.h"
#include "gen/tovan/TaskInfo/State.h"
#include "gen/tovan/TaskReason.h"
#include "gen/tovan/TaskReasonSystem.h"
#include "gen/tovan/fault/InvalidState.h"
#include "ostra/Activation.h"
#include "ostra/ManagedObjectType.h"
#include "ostra/MoRef.h"
#include "ostra/nalva/Nalva.h"
#include "ostra/property/CurrentActivation.h"
#include "pelion/core/Clock.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/Uuid.h"
#include "pelion/main/Alerts.h"
#include "pelion/perfCounter/Factory.h"
#include "pelion/perfCounter/LwMeterAccumulator.h"
#include "qor/common/ManagedObjectMapper.h"
#include "qor/common/QorConfig.h"
#include "qor/common/QorLocker.h"
#include "qor/common/QorLro.h"
#include "qor/common/QorLroList.h"
#include "qor/common/QorProfiler.h"

#include <atomic>
#include <cstdio>

namespace {

// Holds the state of one task and publishes its changes as property paths under "info". Clients
// read a snapshot with GetInfo and act through CancelTask and SetTaskState, while the attached
// operation reports through the setters. The fields are guarded by the task's own lock, and a
// setter records the changed paths while still holding it. SetTaskState also moves the task
// between the scheduler's lists, so it takes the scheduler lock first and the task lock second.
// Init has to run before the first task is made, because it restarts the key counter.
std::atomic<int32_t> keyCounter{0};
bool distributedBacktrace = false;

// In microseconds. RefreshProgress compares with "greater than", so a new record is due once a
// full 61 seconds have passed.
constexpr int64_t kProgressRefreshUs = 60999999;

void ThrowInvalidState() {
   Pelion::Ref<Tovan::Fault::InvalidState> fault(new Tovan::Fault::InvalidState());
   fault->Throw();
}

int64_t NowUs() {
   return Pelion::System::DateTime::UtcNow().ToMicroseconds();
}

} // namespace

bool QorTask::Init() {
   // Restarting after tasks exist would repeat keys: two tasks made earlier would be task-0 and
   // task-1, and the next one would be task-1 again.
   keyCounter = 1;
   distributedBacktrace = QorConfig::GetBool(false, "distributedBacktrace.enabled");
   return true;
}

// Session tasks get a key from the caller's session and a fresh UUID; without an activation or
// session the brackets stay empty and the UUID alone keeps the key unique. Other kinds use the
// shared counter, where fetch_add returns the old value, so the first key after Init is task-1.
std::string QorTask::MakeKey(int32_t kind) {
   if (kind == QorLRO::TaskSession) {
      Ostra::Activation* current = Ostra::GetCurrentActivation();
      Pelion::Session* session = current == nullptr ? nullptr : current->GetSession();
      return "session[" + (session == nullptr ? std::string() : session->GetKey()) + "]" +
             Pelion::GenerateUuid();
   }
   char text[40];
   snprintf(text, sizeof text, "task-%d", keyCounter.fetch_add(1));
   return text;
}

// Makes the key before the delegated constructor starts, because the base classes there already
// need it. The unnamed task argument is not used.
QorTask::QorTask(const std::string& name, const std::string& descriptionId,
                 const std::string& changeTag, int32_t kind, Ostra::MoRef* entity,
                 const std::string& entityName, QorTask*, bool flag)
    : QorTask(MakeKey(kind), name, descriptionId, changeTag, kind, entity, entityName, flag) {}

QorTask::QorTask(const std::string& key, const std::string& name, const std::string& descriptionId,
                 const std::string& changeTag, int32_t kind, Ostra::MoRef* givenEntity,
                 const std::string& givenEntityName, bool flag)
    : Ostra::PropertyProviderMixin(key), QorMoMutexed(key, 0, true, flag), name(name),
      descriptionId(descriptionId), createdMonotonic(Pelion::System::GetMonotonicTime()),
      queueTime(Pelion::System::DateTime::UtcNow()), key(key), kind(kind), changeTag(changeTag) {
   // Other kinds start without a reason and have one only after SetReason.
   if (kind == QorLRO::TaskPublished) {
      reason = new Tovan::TaskReasonSystem();
   }
   QorOstra::ResolveEntity(givenEntity, entity);
   if (entity) {
      if (!givenEntityName.empty()) {
         // A given name wins and saves the lookup. Otherwise the name is taken once from the live
         // object, so a later rename does not show here; it stays empty when the object is not
         // found or is not a ManagedEntity.
         entityName = givenEntityName;
      } else {
         Pelion::Ref<Ostra::ManagedObject> object;
         if (ManagedObjectMapper::Find(entity.Get(), object)) {
            if (auto* managed = dynamic_cast<Tovan::ManagedEntity*>(object.Get())) {
               managed->GetName(entityName);
            }
         }
      }
   }
}

QorTask::~QorTask() = default;

// The callers in this class hold the exclusive lock, so the record and the field change it reports
// belong together for other threads.
void QorTask::Record(const char* path) {
   RecordOp(2, path);
}

// ---- the task API ----

void QorTask::GetInfo(Pelion::Ref<Tovan::TaskInfo>& out) {
   // Builds a new object under the lock, so the fields agree with each other and later changes to
   // the task's own fields do not alter a snapshot already handed out.
   QorLocker hold(*this);
   Pelion::Ref<Tovan::TaskInfo> info(new Tovan::TaskInfo());
   info->SetKey(key);
   info->SetTask(GetMoRef());
   info->SetDescription(description.Get());
   if (!name.empty()) {
      info->SetName(name);
   }
   info->SetDescriptionId(descriptionId);
   info->SetEntity(entity.Get());
   info->SetEntityName(entityName);
   info->GetLocked();
   info->SetState(Tovan::TaskInfo::State(state));
   info->SetCancelled(cancelled);
   info->SetCancelable(cancelable);
   if (state == QorLRO::StateError) {
      info->SetError(error.Get());
   }
   // A failed task can still carry a result, for instance when SetError follows SetResult, which
   // leaves the result in place.
   if (state == QorLRO::StateSuccess || (state == QorLRO::StateError && result)) {
      info->SetResult(result.Get());
   }
   // Progress is given only while running; a finished task shows its state instead of a last
   // percentage.
   if (state == QorLRO::StateRunning) {
      info->SetProgress(int(progress));
   }
   info->SetReason(reason.Get());
   info->SetQueueTime(queueTime);
   if (startTime.IsSet()) {
      info->SetStartTime(*startTime);
   }
   if (completeTime.IsSet()) {
      info->SetCompleteTime(*completeTime);
   }
   info->SetEventChainId(0);
   if (!changeTag.empty()) {
      info->SetChangeTag(changeTag);
   }
   out = info;
}

void QorTask::CancelTask() {
   Pelion::Ref<QorLRO> attached;
   {
      QorExclusiveLocker hold(*this);
      // IsCancelable takes the task lock again on this thread, so the lock has to allow nesting.
      if (!IsCancelable()) {
         Pelion::Ref<Ostra::Fault::NotSupported> fault(new Ostra::Fault::NotSupported());
         fault->Throw();
      }
      cancelled = true;
      Record("info.cancelled");
      // The reference is copied under the lock and Cancel is called after its release. The
      // operation therefore stays alive even if it is detached meanwhile, and it can call back
      // into the task without this thread holding the lock.
      attached = operation;
   }
   if (attached) {
      attached->Cancel();
   }
}

void QorTask::UpdateProgress(const int& percentDone) {
   SetProgress(float(percentDone));
}

void QorTask::SetTaskState(Tovan::TaskInfo::State newState, Ostra::Any* newResult,
                           Ostra::MethodFault* newFault) {
   const int32_t target = int32_t(newState);
   // The scheduler lock covers the list changes below. Code that needs both locks must take them
   // in this order, or two threads could block each other.
   QorExclusiveLocker scheduler(QorLroList::GetSchedulerLock());
   QorExclusiveLocker hold(*this);
   // Success and error are final: once either is reached, this method accepts no further change.
   if (IsStateReadOnly() || state == QorLRO::StateSuccess || state == QorLRO::StateError) {
      ThrowInvalidState();
   }
   if (target == QorLRO::StateError && newFault == nullptr) {
      Pelion::Ref<Ostra::Fault::InvalidArgument> fault(new Ostra::Fault::InvalidArgument());
      fault->SetInvalidProperty("fault");
      fault->Throw();
   }
   // A result goes only with success and a fault only with error. Success may come without a
   // result, but error without a fault was refused above.
   if (newResult != nullptr) {
      if (target != QorLRO::StateSuccess) {
         ThrowInvalidState();
      }
      result = newResult;
      Record("info.result");
      if (newFault != nullptr) {
         ThrowInvalidState();
      }
   } else if (newFault != nullptr) {
      if (target != QorLRO::StateError) {
         ThrowInvalidState();
      }
      error = newFault;
      Record("info.error");
   }
   // Must run before state is overwritten, because the old state decides which list the task
   // leaves.
   if (target != state) {
      if (state == QorLRO::StateQueued) {
         QorLroList::RemoveQueuedTask(this);
      } else {
         QorLroList::RemoveRunningTask(this);
      }
   }
   state = target;
   if (state == QorLRO::StateQueued) {
      QorLroList::AddQueuedTask(this);
   } else if (state == QorLRO::StateRunning) {
      // The start time is stamped once, so repeating the running state keeps the first stamp.
      if (!startTime.IsSet()) {
         startTime = Pelion::System::DateTime::UtcNow();
         Record("info.startTime");
         QorLroList::AddRunningTask(this);
      }
   } else if (!completeTime.IsSet()) {
      completeTime = Pelion::System::DateTime::UtcNow();
      completedMonotonic = Pelion::System::GetMonotonicTime();
      RecordActivationTime();
      Record("info.completeTime");
      QorLroList::AddCompletedTask(this);
   }
   Record("info.state");
   Record("info.cancelable");
   // Wakes the threads waiting on this mutex for a state change.
   GetMutex().Broadcast();
}

void QorTask::SetTaskDescription(Ostra::LocalizableMessage* message) {
   SetDescription(message);
}

// ---- entities ----

void QorTask::GetEntity(Pelion::Ref<Ostra::Any>& out) {
   QorLocker hold(*this);
   out = entity.Get();
}

void QorTask::GetOwnerEntity(Pelion::Ref<Ostra::Any>& out) {
   out = nullptr;
   // GetEntityRef takes and drops the lock itself, so the lookup and the call into the other
   // object run without the task lock. The caller gets null when there is no entity, no live
   // object or one that is not a QorMoBase.
   Pelion::Ref<Ostra::MoRef> reference = GetEntityRef();
   Pelion::Ref<Ostra::ManagedObject> object;
   if (reference && ManagedObjectMapper::Find(reference.Get(), object)) {
      if (auto* base = dynamic_cast<QorMoBase*>(object.Get())) {
         base->GetOwnerEntity(out);
      }
   }
}

// ---- writes of the operation ----

void QorTask::SetProgress(float value) {
   QorExclusiveLocker hold(*this);
   if (state != QorLRO::StateRunning) {
      ThrowInvalidState();
   }
   // Drops the fraction, then clamps to 0 through 100: 99.9 gives 99, -3 gives 0 and 250 gives
   // 100.
   int32_t whole = int32_t(value);
   whole = whole < 0 ? 0 : whole >= 100 ? 100 : whole;
   Record("info.progress");
   lastProgressRecord = NowUs();
   progress = float(whole);
}

// Records the progress path again without changing the value, so a long step at one percentage
// still produces updates. SetProgress restarts the same interval, so after 30 seconds nothing
// happens.
void QorTask::RefreshProgress() {
   QorExclusiveLocker hold(*this);
   const int64_t now = NowUs();
   if (now - lastProgressRecord > kProgressRefreshUs) {
      Record("info.progress");
      lastProgressRecord = now;
   }
}

bool QorTask::IsCancelled() {
   QorLocker hold(*this);
   return cancelled;
}

bool QorTask::IsCancelable() {
   QorLocker hold(*this);
   return cancelable;
}

void QorTask::SetCancelable(bool value, bool refuseIfCancelled) {
   QorExclusiveLocker hold(*this);
   // Tested under the same lock that CancelTask holds while it sets the flag, so a cancel cannot
   // slip in between this test and the write below.
   if (refuseIfCancelled && cancelled) {
      Pelion::Ref<Ostra::Fault::RequestCanceled> fault(new Ostra::Fault::RequestCanceled());
      fault->Throw();
   }
   if (value != cancelable) {
      cancelable = value;
      Record("info.cancelable");
   }
}

void QorTask::SetCancelable(bool value) {
   SetCancelable(value, false);
}

// A plain write: it checks no transition, sets no times, leaves the scheduler's lists alone and
// wakes no waiters, all of which SetTaskState does.
void QorTask::SetState(int32_t value) {
   QorExclusiveLocker hold(*this);
   state = value;
   Record("info.state");
   Record("info.cancelable");
}

void QorTask::SetStartTime(const Pelion::System::DateTime& time) {
   QorExclusiveLocker hold(*this);
   startTime = time;
   Record("info.startTime");
}

void QorTask::SetCompleteTime(const Pelion::System::DateTime& time) {
   QorExclusiveLocker hold(*this);
   completeTime = time;
   // Taken from the clock now, not derived from the given time, so the two can differ when the
   // caller passes an earlier moment.
   completedMonotonic = Pelion::System::GetMonotonicTime();
   Record("info.completeTime");
}

// Sets the result and the success state in one locked step, so a reader cannot see success without
// its result. The completion time is set separately.
void QorTask::SetResult(Ostra::Any* value) {
   QorExclusiveLocker hold(*this);
   result = value;
   state = QorLRO::StateSuccess;
   Record("info.state");
   Record("info.cancelable");
   Record("info.result");
   GetMutex().Broadcast();
}

void QorTask::SetError(Ostra::MethodFault* fault, Pelion::System::Backtrace* backtrace,
                       const std::string& opId) {
   QorExclusiveLocker hold(*this);
   if (fault != nullptr && fault->GetRefCount() <= 0) {
      Pelion::Service::RaiseAlert("fault->GetRefCount() > 0", "qor/common/QorTask.cpp", __LINE__);
   }
   // Stores a clone, so the backtrace entry added below goes to the task's own copy and the
   // caller's fault stays unchanged. A null fault still leads to the error state, with no error
   // object.
   error = fault == nullptr ? nullptr : fault->Clone();
   if (error && distributedBacktrace) {
      QorLroConfig::AddBacktraceEntry(*error, opId, backtrace);
   }
   state = QorLRO::StateError;
   Record("info.state");
   Record("info.cancelable");
   Record("info.error");
   GetMutex().Broadcast();
}

void QorTask::SetDescription(Ostra::LocalizableMessage* message) {
   QorExclusiveLocker hold(*this);
   // A message with an empty key counts as no description.
   description = message == nullptr || message->GetKey().empty() ? nullptr : message;
   Record("info.description");
}

void QorTask::SetReason(Tovan::TaskReason* value) {
   QorExclusiveLocker hold(*this);
   reason = value;
   Record("info.reason");
}

void QorTask::AttachOperation(QorLRO* attached) {
   QorExclusiveLocker hold(*this);
   operation = attached;
}

void QorTask::DetachOperation() {
   // Declared outside the locked block so that it is destroyed after the unlock; if this was the
   // last reference, the operation's destructor runs without the task lock.
   Pelion::Ref<QorLRO> detached;
   {
      QorExclusiveLocker hold(*this);
      detached.Swap(operation);
   }
}

std::string QorTask::GetEntityName() {
   QorLocker hold(*this);
   return entityName;
}

Pelion::Optional<Pelion::System::DateTime> QorTask::GetCompleteTime() {
   QorLocker hold(*this);
   return completeTime;
}

Pelion::Optional<uint64_t> QorTask::GetCompletedMonotonic() {
   QorLocker hold(*this);
   return completedMonotonic;
}

Pelion::Ref<Ostra::MoRef> QorTask::GetEntityRef() {
   QorLocker hold(*this);
   return entity;
}

Pelion::Ref<Tovan::TaskReason> QorTask::GetReason() {
   QorLocker hold(*this);
   return reason;
}

int32_t QorTask::GetStateValue() {
   QorLocker hold(*this);
   return state;
}

void QorTask::RecordActivationTime() {
   if (!entity || descriptionId.empty()) {
      return;
   }
   // Takes the part after the last dot, so "Type.method" gives "method"; an id without a dot is
   // used whole. A name the entity's type does not know gives no sample.
   const size_t dot = descriptionId.rfind('.');
   const std::string methodName =
       dot == std::string::npos ? descriptionId : descriptionId.substr(dot + 1);
   Ostra::ManagedObjectType* type = entity->GetManagedType();
   Pelion::Ref<Ostra::ManagedMethod> method = type->FindMember(methodName);
   if (!method) {
      return;
   }
   static Pelion::PerfCounter::Factory<Pelion::PerfCounter::LwMeterAccumulator> meters;
   // Counted from construction, so time spent in the queue is included. The division drops the
   // remainder: a difference of 1999 gives 1.
   const int64_t elapsedMs = int64_t(Pelion::System::GetMonotonicTime() - createdMonotonic) / 1000;
   QorProfiler::GetThreadStats().AddSample(
       Pelion::FormatString("%1/%2Actv='%3.%4'/TotalTime", "ActivationStats",
                            method->IsTask() ? "Task/" : "", type->GetName(), methodName),
       elapsedMs, meters);
}
