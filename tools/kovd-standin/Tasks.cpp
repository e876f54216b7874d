// Tasks and their steps.
#include "tools/kovd-standin/Tasks.h"

#include "gen/tovan/TaskInfo.h"
#include "gen/tovan/TaskReasonSystem.h"
#include "ostra/nalva/fault/NotSupported.h"
#include "ostra/nalva/fault/SystemError.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Log.h"
#include "pelion/core/Logger.h"

namespace KovdStandin {
namespace {

// Run puts the start one interval after queueing and the work two, so a task queued at 0 ms turns
// running at about 10 ms and works at about 20 ms. It is also the pause between two askings of a
// `ready` that answers false.
constexpr std::chrono::milliseconds kStepInterval(10);
// Counted from the end of the work, not from queueing, so a task that waited long for its `ready`
// stays listed just as long as a quick one.
constexpr std::chrono::seconds kRecentFor(60);

} // namespace

TaskImpl::TaskImpl(const std::string& id, Ostra::MoRef* entity, std::string entityName,
                   std::string descriptionId)
    : ServedObject(id), entity(entity), entityName(std::move(entityName)),
      descriptionId(std::move(descriptionId)), queueTime(Pelion::System::DateTime::UtcNow()) {}

// The second throw keeps the [[noreturn]] promise should Throw() come back, since returning from
// such a function is undefined behaviour.
void TaskImpl::Refuse() {
   Pelion::Ref<Ostra::Fault::NotSupported> fault(new Ostra::Fault::NotSupported());
   fault->Throw();
   throw std::logic_error("a fault's throw returned");
}

// Fills a new TaskInfo on each call under the read lock, so that state, times and outcome belong
// to one moment. What has not happened yet stays unset: a queued task has neither a start nor a
// completion time.
void TaskImpl::GetInfo(Pelion::Ref<Tovan::TaskInfo>& out) {
   ReadLocked([&] {
      out = new Tovan::TaskInfo();
      out->SetKey(GetId());
      out->SetTask(GetMoRef());
      out->SetDescriptionId(descriptionId);
      out->SetEntity(entity.Get());
      out->SetEntityName(entityName);
      out->SetState(state);
      out->SetCancelled(false);
      out->SetCancelable(false);
      out->SetReason(Pelion::Ref<Tovan::TaskReasonSystem>(new Tovan::TaskReasonSystem()).Get());
      out->SetQueueTime(queueTime);
      if (startTime.IsSet()) {
         out->SetStartTime(*startTime);
      }
      if (completeTime.IsSet()) {
         out->SetCompleteTime(*completeTime);
      }
      if (error) {
         out->SetError(error.Get());
      }
      if (result) {
         out->SetResult(result.Get());
      }
      out->SetEventChainId(0);
   });
}

void TaskImpl::SetRunning() {
   WriteLocked(
       [&] {
          state = Tovan::TaskInfo::State::running;
          startTime = Pelion::System::DateTime::UtcNow();
       },
       {"info.state", "info.startTime"});
}

// The paths must name what the write below changes, so error and result are listed only when
// given. State, outcome and completion time change in one write, so that no reader finds an ended
// task without its outcome.
void TaskImpl::Finish(Ostra::MethodFault* fault, Ostra::Any* value) {
   std::vector<std::string> paths = {"info.state", "info.completeTime"};
   if (fault != nullptr) {
      paths.emplace_back("info.error");
   }
   if (value != nullptr) {
      paths.emplace_back("info.result");
   }
   WriteLocked(
       [&] {
          state =
              fault != nullptr ? Tovan::TaskInfo::State::error : Tovan::TaskInfo::State::success;
          error = fault;
          result = value;
          completeTime = Pelion::System::DateTime::UtcNow();
       },
       paths);
}

// Failure counts as done too. A VM holds its last task and asks this to learn whether it may take
// the next operation.
bool TaskImpl::IsDone() {
   bool done = false;
   ReadLocked([&] {
      done = state == Tovan::TaskInfo::State::success || state == Tovan::TaskInfo::State::error;
   });
   return done;
}

void TaskManagerImpl::GetRecentTask(Pelion::Ref<Ostra::DataArray<Ostra::MoRef>>& out) {
   ReadLocked([&] { out = ReferencesOf(recent); });
}

void TaskManagerImpl::Add(Ostra::MoRef* task) {
   WriteLocked([&] { recent.emplace_back(task); }, {"recentTask"});
}

// Compares ids, not pointers, so another reference object to the same task removes it as well. An
// id that is not listed changes nothing.
void TaskManagerImpl::Remove(Ostra::MoRef* task) {
   WriteLocked(
       [&] {
          std::erase_if(recent, [&](const Pelion::Ref<Ostra::MoRef>& held) {
             return held->GetId() == task->GetId();
          });
       },
       {"recentTask"});
}

void TaskManagerImpl::Clear() {
   WriteLocked([&] { recent.clear(); }, {"recentTask"});
}

// The thread starts serving at once, which is sound only because `thread` is the last member
// declared: the lock, the queue and `stopping` are initialised before it.
Tasks::Tasks(StandinAdapterServer* server, TaskManagerImpl* manager)
    : server(server), manager(manager), thread([this] { Serve(); }) {}

// The flag is set under the lock so that Serve cannot miss it between its check and its wait. The
// lock is let go before the join, as Serve needs it to leave. Must not run from a step, which
// would join its own thread.
Tasks::~Tasks() {
   {
      std::lock_guard<std::mutex> hold(lock);
      stopping = true;
   }
   wake.notify_all();
   thread.join();
}

Pelion::Ref<TaskImpl> Tasks::Run(Ostra::MoRef* entity, const std::string& entityName,
                                 const std::string& descriptionId, Work work, Ready ready) {
   int number = 0;
   {
      // Held for the number alone: After takes the same mutex, which is not recursive. The first
      // task is "task-1".
      std::lock_guard<std::mutex> hold(lock);
      number = ++lastTask;
   }
   Pelion::Ref<TaskImpl> task(
       new TaskImpl("task-" + std::to_string(number), entity, entityName, descriptionId));
   // Registered before it is listed, so that a client that reads the recent tasks can already
   // reach the task.
   server->RegisterObject(task.Get());
   manager->Add(task->GetMoRef());
   After(kStepInterval, [task] { task->SetRunning(); });
   After(2 * kStepInterval, [this, task, work, ready] { Finish(task, work, ready); });
   return task;
}

void Tasks::Finish(const Pelion::Ref<TaskImpl>& task, const Work& work, const Ready& ready) {
   Pelion::Ref<Ostra::Any> result;
   Pelion::Ref<Ostra::MethodFault> fault;
   // A failure of the work, or of the wait before it, ends its task, not the task thread.
   try {
      // A wait is a new step rather than a sleep, so other tasks' steps run between two askings.
      // Without a `ready` the work starts at once.
      if (ready && !ready()) {
         After(kStepInterval, [this, task, work, ready] { Finish(task, work, ready); });
         return;
      }
      fault = work(result);
   } catch (const Ostra::MethodFault::Exception& e) {
      fault = e.GetFault();
   } catch (const std::exception& e) {
      Pelion::Ref<Ostra::Fault::SystemError> failed(new Ostra::Fault::SystemError());
      failed->SetReason(e.what());
      fault = failed;
   }
   // A fault wins: a result the work set before it failed is dropped.
   task->Finish(fault.Get(), fault ? nullptr : result.Get());
   After(kRecentFor, [this, task] {
      manager->Remove(task->GetMoRef());
      server->UnregisterObject(task.Get());
   });
}

void Tasks::After(std::chrono::milliseconds delay, std::function<void()> step) {
   {
      std::lock_guard<std::mutex> hold(lock);
      // Steps due at the same instant keep the order they were added in, as a multimap does for
      // equal keys.
      due.emplace(std::chrono::steady_clock::now() + delay, std::move(step));
   }
   wake.notify_all();
}

void Tasks::Forget() {
   Pelion::Ref<Ostra::DataArray<Ostra::MoRef>> recent;
   manager->GetRecentTask(recent);
   // The list is read before it is cleared, since it is the only record here of which tasks to
   // unregister.
   manager->Clear();
   for (size_t i = 0; recent && i < recent->GetLength(); ++i) {
      Pelion::Ref<Ostra::ManagedObject> task;
      try {
         server->FindObject(recent->Get(i), task);
      } catch (const Pelion::NotFoundException&) {
         continue;
      }
      server->UnregisterObject(task.Get());
   }
}

void Tasks::Serve() {
   std::unique_lock<std::mutex> hold(lock);
   while (!stopping) {
      if (due.empty()) {
         wake.wait(hold);
         continue;
      }
      const auto next = due.begin();
      if (next->first > std::chrono::steady_clock::now()) {
         // Also wakes when After adds a step, perhaps an earlier one, so the loop picks the first
         // step afresh instead of running this one.
         wake.wait_until(hold, next->first);
         continue;
      }
      // Taken out of the queue before the lock is released, because steps call After themselves,
      // which locks and changes `due`.
      std::function<void()> step = std::move(next->second);
      due.erase(next);
      hold.unlock();
      // One failing step must not end the thread that runs every later one.
      try {
         step();
      } catch (const std::exception& e) {
         Pelion::Service::Log(Pelion::Service::GetDefaultLogger(), Pelion::Service::kLogError,
                              "task step failed: %1", e.what());
      } catch (...) {
         Pelion::Service::Log(Pelion::Service::GetDefaultLogger(), Pelion::Service::kLogError,
                              "task step failed: %1", "not a standard exception");
      }
      hold.lock();
   }
}

} // namespace KovdStandin
