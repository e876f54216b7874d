// The host's tasks: each enters the task manager's recent tasks queued, runs and ends 10 ms
// apart, and leaves them a minute after it ended.
#pragma once

#include "gen/tovan/Task.h"
#include "gen/tovan/TaskInfo/State.h"
#include "gen/tovan/TaskManager.h"
#include "ostra/MethodFault.h"
#include "pelion/core/DateTime.h"
#include "tools/kovd-standin/ServedObject.h"
#include "tools/kovd-standin/StandinAdapterServer.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace KovdStandin {

class TaskImpl : public Tovan::Task, public ServedObject {
public:
   TaskImpl(const std::string& id, Ostra::MoRef* entity, std::string entityName,
            std::string descriptionId);
   // A task's owner is the host: callers may not change it.
   void CancelTask() override { Refuse(); }
   void UpdateProgress(const int&) override { Refuse(); }
   void SetTaskState(Tovan::TaskInfo::State, Ostra::Any*, Ostra::MethodFault*) override {
      Refuse();
   }
   void SetTaskDescription(Ostra::LocalizableMessage*) override { Refuse(); }
   void GetInfo(Pelion::Ref<Tovan::TaskInfo>& out) override;

   void SetRunning();
   // "error" with `fault`, else "success" with `result` (may be null).
   void Finish(Ostra::MethodFault* fault, Ostra::Any* result);
   bool IsDone();

private:
   [[noreturn]] static void Refuse();

   const Pelion::Ref<Ostra::MoRef> entity;
   const std::string entityName;
   const std::string descriptionId;
   const Pelion::System::DateTime queueTime;
   Tovan::TaskInfo::State state = Tovan::TaskInfo::State::queued;
   Pelion::Optional<Pelion::System::DateTime> startTime;
   Pelion::Optional<Pelion::System::DateTime> completeTime;
   Pelion::Ref<Ostra::MethodFault> error;
   Pelion::Ref<Ostra::Any> result;
};

class TaskManagerImpl : public Tovan::TaskManager, public ServedObject {
public:
   TaskManagerImpl() : ServedObject("ha-taskmgr") {}
   void GetRecentTask(Pelion::Ref<Ostra::DataArray<Ostra::MoRef>>& out) override;
   void Add(Ostra::MoRef* task);
   void Remove(Ostra::MoRef* task);
   void Clear();

private:
   std::vector<Pelion::Ref<Ostra::MoRef>> recent;
};

// Runs the tasks' steps, and other delayed work of the host, on a thread of its own.
class Tasks {
public:
   // What a task does once running: the fault it ends with, null for success with the result
   // it may set.
   using Work = std::function<Pelion::Ref<Ostra::MethodFault>(Pelion::Ref<Ostra::Any>& result)>;
   // Whether a running task's work may start; asked again at each step until it answers true.
   using Ready = std::function<bool()>;

   Tasks(StandinAdapterServer* server, TaskManagerImpl* manager);
   // Drops the steps not yet due and waits for the thread.
   ~Tasks();
   Tasks(const Tasks&) = delete;
   Tasks& operator=(const Tasks&) = delete;

   // A new task "task-<n>" on `entity`, queued now; its work waits for `ready`, when given,
   // without holding the task thread.
   Pelion::Ref<TaskImpl> Run(Ostra::MoRef* entity, const std::string& entityName,
                             const std::string& descriptionId, Work work, Ready ready = nullptr);
   void After(std::chrono::milliseconds delay, std::function<void()> step);
   // The recent tasks leave the manager and the server; steps under way still end.
   void Forget();

private:
   void Serve();
   // The task's work once `ready` allows, then its end.
   void Finish(const Pelion::Ref<TaskImpl>& task, const Work& work, const Ready& ready);

   const Pelion::Ref<StandinAdapterServer> server;
   const Pelion::Ref<TaskManagerImpl> manager;
   std::mutex lock;
   std::condition_variable wake;
   std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> due;
   bool stopping = false;
   int lastTask = 0;
   std::thread thread;
};

} // namespace KovdStandin
