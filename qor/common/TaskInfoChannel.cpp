// The waits of one watched remote task and the work items that end them.
#include "qor/common/TaskInfoChannel.h"

#include "gen/tovan/TaskInfo.h"
#include "gen/tovan/TaskInfo/State.h"
#include "gen/tovan/fault/Timedout.h"
#include "ostra/DataObjectType.h"
#include "ostra/FaultThrow.h"
#include "ostra/MoRef.h"
#include "ostra/nalva/Nalva.h"
#include "pelion/core/Clock.h"
#include "pelion/core/Log.h"
#include "qor/common/QorLocker.h"
#include "qor/common/QorLoggers.h"
#include "qor/common/WorkItem.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// AddContext registers a wait under the address of its output slot, and a work item or a timer
// ends it later. NotifyUpdated raises the version and posts the success handler,
// NotifyDisconnected stores the fault and posts the disconnect handler, and a timer leads to
// HandleTimeout. Whichever comes first removes the wait and fills its slot under the channel's
// lock, then calls back with the lock released. Changing the info alone wakes no waiter:
// NotifyUpdated has to follow the change.
std::atomic<uint64_t> channelSerials{0};

Pelion::Ref<Tovan::TaskInfo> CloneInfo(const Tovan::TaskInfo* info) {
   // Readers get a copy because SetInfoProperty changes the channel's own object in place; no info
   // gives a null reference.
   return Pelion::Ref<Tovan::TaskInfo>(info == nullptr ? nullptr : info->Clone());
}

// The fields a waiter that updates in place takes over from the channel's info.
void CopyInPlace(const Tovan::TaskInfo& from, Tovan::TaskInfo& to) {
   // Just these fields are refreshed; whatever else the waiter's object holds stays as it was.
   to.SetState(from.GetState());
   to.SetError(from.GetError());
   to.SetResult(from.GetResult());
   if (from.GetProgress().IsSet()) {
      to.SetProgress(*from.GetProgress());
   } else {
      // Without the reset, a progress value from an earlier update would stay in the waiter's
      // object.
      to.ResetProgress();
   }
   to.SetDescription(from.GetDescription());
   to.SetCancelable(from.GetCancelable());
}

void CancelTimer(TaskContext& context) {
   // Does nothing for a wait without a timer. A timer already firing is harmless too, as
   // HandleTimeout looks for the wait again under the lock.
   if (context.timer) {
      context.timer->Cancel();
      context.timer = nullptr;
   }
}

// Tells each waiter, already removed, of its wait's end: one whose callback throws is logged,
// and those after it are told all the same, or they would wait for ever.
void TellEach(const char* tag, const std::vector<std::shared_ptr<TaskContext>>& waiters,
              const std::function<void(TaskContext&)>& tell) {
   for (const auto& context : waiters) {
      std::string escaped;
      try {
         tell(*context);
         continue;
      } catch (const std::exception& e) {
         escaped = e.what();
      } catch (...) {
         escaped = "an exception of unknown type";
      }
      Pelion::Service::Logger* logger = QorGetModuleLogger("qorCommon");
      if (logger->level >= Pelion::Service::kLogError) {
         Pelion::Service::Log(logger, Pelion::Service::kLogError,
                              "[%1] A waiter's callback failed: %2", tag, escaped);
      }
   }
}

} // namespace

// The counter is atomic and raised before use, so channels made on different threads get distinct
// serials, beginning with 1.
TaskInfoChannel::TaskInfoChannel(Ostra::MoRef* task)
    : lock(new QorMutex("TaskInfoChannelLock", 0, false)), task(task),
      created(Pelion::System::GetMonotonicTime()), serial(++channelSerials) {}

TaskInfoChannel::~TaskInfoChannel() = default;

uint64_t TaskInfoChannel::GetVersion() {
   QorLocker hold(*lock);
   return version;
}

bool TaskInfoChannel::IsConnected() {
   QorLocker hold(*lock);
   return connected;
}

Pelion::Ref<Tovan::TaskInfo> TaskInfoChannel::GetInfo() {
   QorLocker hold(*lock);
   return CloneInfo(info.Get());
}

void TaskInfoChannel::SetInfo(Tovan::TaskInfo* newInfo) {
   QorLocker hold(*lock);
   // Keeps the given object itself, not a copy, so a later SetInfoProperty writes into it.
   info = newInfo;
}

bool TaskInfoChannel::HasInfo() {
   QorLocker hold(*lock);
   return bool(info);
}

bool TaskInfoChannel::SetInfoIfNone(Tovan::TaskInfo* newInfo) {
   QorLocker hold(*lock);
   // The test and the assignment share one hold of the lock, so of two callers racing to supply
   // the first info only one succeeds.
   if (info || newInfo == nullptr) {
      return false;
   }
   info = newInfo;
   return true;
}

bool TaskInfoChannel::SetInfoProperty(const std::string& name, Ostra::Any* value) {
   QorLocker hold(*lock);
   if (!info) {
      return false;
   }
   // The property is looked up by name in the type's description; an unknown name changes nothing
   // and answers false. A null value unsets the property.
   Ostra::DataProperty* property = info->GetDataType()->FindProperty(name);
   if (property == nullptr) {
      return false;
   }
   if (value == nullptr) {
      property->Reset(info.Get());
   } else {
      property->SetValue(info.Get(), value);
   }
   return true;
}

void TaskInfoChannel::SetConnected() {
   QorLocker hold(*lock);
   connected = true;
}

void TaskInfoChannel::NotifyUpdated() {
   {
      QorLocker hold(*lock);
      // Raised before the handler is posted, since the handler ends only waits whose known version
      // is below this one.
      ++version;
   }
   PostSuccess();
}

void TaskInfoChannel::NotifyDisconnected(Ostra::MethodFault* disconnectFault) {
   {
      QorLocker hold(*lock);
      // The flag and the fault change together under the lock, so a wait added from now on that
      // finds the channel disconnected also finds the fault.
      connected = false;
      fault = disconnectFault;
   }
   PostDisconnect();
}

void TaskInfoChannel::PostSuccess() {
   // Holds the channel until the work item has run.
   Pelion::Ref<TaskInfoChannel> self(this);
   Csi::QueueWorkItem("GetTaskInfoHandleSuccess", [self] { self->GetTaskInfoHandleSuccess(); });
}

void TaskInfoChannel::PostDisconnect() {
   Pelion::Ref<TaskInfoChannel> self(this);
   Csi::QueueWorkItem("GetTaskInfoHandleDisconnect",
                      [self] { self->GetTaskInfoHandleDisconnect(); });
}

// Registers the wait and, if it is already due, posts the handler that ends it. Registration and
// version test share one hold of the lock, so an update cannot slip in between unnoticed: it is
// either seen here or its handler finds the wait. For example, a known version of 3 against a
// current 5 is answered at once.
void TaskInfoChannel::AddContext(const std::shared_ptr<int64_t>& knownVersion, int32_t timeoutMs,
                                 bool updateInPlace, Pelion::Ref<Tovan::TaskInfo>* out,
                                 const TaskInfoUpdateFn& onUpdate, const TaskInfoErrorFn& onError) {
   bool newer = false;
   bool disconnected = false;
   {
      QorLocker hold(*lock);
      auto context = std::make_shared<TaskContext>();
      context->onUpdate = onUpdate;
      context->onError = onError;
      context->knownVersion = knownVersion;
      context->updateInPlace = updateInPlace;
      context->out = out;
      // A replaced wait's time-out finds itself gone and does nothing.
      contexts[reinterpret_cast<uintptr_t>(out)] = context;
      newer = *knownVersion < int64_t(version);
      disconnected = !connected;
      // A wait that is about to be ended needs no timer, and a timeout below 1 means no time
      // limit. A timeout of 1500 is passed on as 1500000.
      if (timeoutMs >= 1 && !newer && connected) {
         Pelion::Ref<TaskInfoChannel> self(this);
         // The timer holds the wait only weakly, so a wait that has ended is not kept alive until
         // its time runs out.
         std::weak_ptr<TaskContext> weak(context);
         context->timer = Csi::ScheduleWorkItem(
             [self, weak] {
                if (auto waiting = weak.lock()) {
                   self->HandleTimeout(waiting);
                }
             },
             uint64_t(timeoutMs) * 1000);
      }
   }
   // News goes before disconnection: a waiter that is behind gets the newer info through onUpdate
   // even when the channel is no longer connected.
   if (newer) {
      PostSuccess();
   } else if (disconnected) {
      PostDisconnect();
   }
}

void TaskInfoChannel::GetTaskInfoHandleSuccess() {
   std::vector<std::shared_ptr<TaskContext>> updated;
   {
      QorLocker hold(*lock);
      Pelion::Service::Logger* logger = QorGetModuleLogger("qorCommon");
      for (auto entry = contexts.begin(); entry != contexts.end();) {
         TaskContext& context = *entry->second;
         // Waits that already know this version stay registered. This also lets updates merge: if
         // the version goes from 4 to 6 before the first handler runs, that run hands out 6 and
         // the second finds nothing to do for the same wait.
         if (*context.knownVersion >= int64_t(version)) {
            ++entry;
            continue;
         }
         CancelTimer(context);
         if (logger->level >= Pelion::Service::kLogVerbose) {
            Pelion::Service::Log(logger, Pelion::Service::kLogVerbose,
                                 "[TaskInfoChannel::GetTaskInfoHandleSuccess] task: %1 updated to "
                                 "version %2(known last version = %3)",
                                 task->GetId(), version, *context.knownVersion);
         }
         *context.knownVersion = int64_t(version);
         Pelion::Ref<Tovan::TaskInfo>& slot = *context.out;
         // Updating in place needs an object in the slot and an info to copy from. On success the
         // slot gets a full clone instead, which also brings the fields that CopyInPlace leaves
         // out.
         if (context.updateInPlace && slot && info &&
             info->GetState() != Tovan::TaskInfo::State::success) {
            CopyInPlace(*info, *slot);
         } else {
            slot = CloneInfo(info.Get());
         }
         // The shared pointer keeps the wait alive for its callback after it has left the map.
         updated.push_back(entry->second);
         entry = contexts.erase(entry);
      }
   }
   // Runs with the lock released, so a callback can use the channel again, for instance to add its
   // next wait.
   TellEach("TaskInfoChannel::GetTaskInfoHandleSuccess", updated,
            [](TaskContext& context) { context.onUpdate(); });
}

void TaskInfoChannel::GetTaskInfoHandleDisconnect() {
   Pelion::Ref<Ostra::MethodFault> reason;
   std::vector<std::shared_ptr<TaskContext>> ended;
   {
      QorLocker hold(*lock);
      reason = fault;
      for (auto& entry : contexts) {
         // Every wait ends here, whatever version it knows, and its slot receives the last info
         // the channel had.
         ended.push_back(entry.second);
      }
      contexts.clear();
      for (const auto& context : ended) {
         CancelTimer(*context);
         *context->out = CloneInfo(info.Get());
      }
   }
   // No fault is stored when AddContext posted this before any NotifyDisconnected, or when that
   // was given null; the waiters then get a general system error.
   if (!reason) {
      reason = Ostra::CreateSystemError("System Error");
   }
   Pelion::Service::Logger* logger = QorGetModuleLogger("qorCommon");
   if (!ended.empty() && logger->level >= Pelion::Service::kLogVerbose) {
      Pelion::Service::Log(logger, Pelion::Service::kLogVerbose,
                           "[TaskInfoChannel::GetTaskInfoHandleDisconnect] task: %1",
                           task->GetId());
   }
   TellEach("TaskInfoChannel::GetTaskInfoHandleDisconnect", ended,
            [&reason](TaskContext& context) { context.onError(reason.Get()); });
}

void TaskInfoChannel::HandleTimeout(const std::shared_ptr<TaskContext>& context) {
   bool removed = false;
   {
      QorLocker hold(*lock);
      auto found = contexts.find(reinterpret_cast<uintptr_t>(context->out));
      // Finding the slot's address is not enough, as a newer wait may be registered under it. Only
      // the very wait whose timer fired is removed.
      if (found != contexts.end() && found->second == context) {
         contexts.erase(found);
         *context->out = CloneInfo(info.Get());
         removed = true;
      }
   }
   // Whoever removes the wait makes its callback. If another handler took it first, this stays
   // false and the waiter is not told a second time.
   if (removed) {
      Pelion::Ref<Tovan::Fault::Timedout> timedOut(new Tovan::Fault::Timedout());
      context->onError(timedOut.Get());
   }
}
