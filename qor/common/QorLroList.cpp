// The operation scheduler: admission, picking, worker items, requeueing and finishing.
#include "qor/common/QorLroList.h"

#include "lib/log/panic.h"
#include "ostra/Array.h"
#include "ostra/FaultThrow.h"
#include "ostra/MoRef.h"
#include "ostra/nalva/Nalva.h"
#include "pelion/core/Clock.h"
#include "pelion/core/Log.h"
#include "pelion/core/Mutex.h"
#include "pelion/core/MutexLocker.h"
#include "pelion/core/ScopeExitGuard.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/main/App.h"
#include "pelion/perfCounter/LwStatsBuilder.h"
#include "pelion/system/ThreadPool.h"
#include "qor/common/ManagedObjectMapper.h"
#include "qor/common/QorConfig.h"
#include "qor/common/QorLocker.h"
#include "qor/common/QorLoggers.h"
#include "qor/common/QorObject.h"
#include "qor/common/QorOstra.h"
#include "qor/common/QorProfiler.h"
#include "qor/common/QorTask.h"
#include "qor/common/WorkItem.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace {

// Queue admits an operation into one of four class queues, ScheduleMore starts pool workers, and
// ProcessQueue has each worker pick operations, run one step of each and then finish or requeue
// it. The process shares one SchedulerState. Its queues, running counts and task lists belong to
// the scheduler lock, which is the task manager's own lock, so SetTaskManager has to come before
// anything that locks. The worker and step counts have a small counter lock, taken inside the
// scheduler lock and not the other way round. Completed tasks wait in one list to be reaped and in
// a second to be unregistered.
const char* const kClassNames[QorLroList::kClassCount] = {"Internal", "Blocker", "ShortRunning",
                                                          "LongRunning"};

// Hashes the pointer, so a task's identity is its address: a temporary Ref to the same task finds
// the entry.
struct TaskHash {
   size_t operator()(const Pelion::Ref<QorTask>& task) const {
      return std::hash<const QorTask*>()(task.Get());
   }
};

struct TaskSet : std::unordered_set<Pelion::Ref<QorTask>, TaskHash> {
   TaskSet() {
      // With one entry per bucket allowed, the ten buckets asked for below take ten tasks before
      // the table has to grow.
      max_load_factor(1.0f);
      rehash(10);
   }
};

// Made once and kept for the process: workers may still use it while the process ends.
struct SchedulerState {
   // Supplies the scheduler lock and records the changes to recentTask; held here so that the lock
   // outlives its users.
   Pelion::Ref<QorMoBase> taskManager;
   Pelion::Ref<Pelion::System::Mutex> counterLock;
   // Caps the number of workers in ScheduleMore, and is also the total that GetNextLro shares out
   // between the classes.
   int32_t maxThreads = 0;
   // Worker items queued or running. ScheduleMore counts one before handing it to the pool, and
   // ProcessQueue takes it off when it leaves.
   int32_t workers = 0;
   // Passes of ProcessQueue that have an operation in hand; each keeps its worker busy, so
   // ScheduleMore adds them to the queued operations.
   uint32_t activeSteps = 0;
   // Threads kept free for a class even while it runs fewer operations than this.
   int32_t reserved[QorLroList::kClassCount] = {};
   int32_t running[QorLroList::kClassCount] = {};
   // Queue lengths that Queue tests on admission; zero or less switches the test off for that
   // class.
   int32_t limit[QorLroList::kClassCount] = {5000, 5000, 5000, 5000};
   QorLroList::QorLROQueue queue[QorLroList::kClassCount];
   TaskSet queuedTasks;
   TaskSet runningTasks;
   // Appended on completion, so the front is the oldest. While it holds anything, a run of
   // ReapCompletedTask is pending.
   std::list<Pelion::Ref<QorTask>> completedTasks;
   // Tasks already reaped but still registered with the ManagedObjectMapper, until UnregisterTasks
   // finds them old enough.
   std::list<Pelion::Ref<QorTask>> unregisterTasks;
   uint32_t completedLifetime = 600;
   uint32_t minCompletedLifetime = 60;
   uint32_t completedMaxEntries = 200;
   uint32_t unregisterLifetime = 600;
};

SchedulerState& State() {
   static SchedulerState* state = new SchedulerState();
   return *state;
}

Pelion::Service::Logger* Logger() {
   // Module loggers live as long as the process: look it up once, not on every line.
   static Pelion::Service::Logger* const logger = QorGetModuleLogger("qorLro");
   return logger;
}

Pelion::System::Mutex& CounterLock() {
   SchedulerState& state = State();
   if (!state.counterLock) {
      Pelion::System::GetSystemFactory()->CreateMutex(state.counterLock);
   }
   return *state.counterLock;
}

// For the id task-7 this gives recentTask["task-7"]. Queue and ReapCompletedTask both build the
// path here, so the two records name the same entry.
std::string RecentTaskPath(QorTask* task) {
   return "recentTask[\"" + task->GetMoRef()->GetId() + "\"]";
}

// Whole seconds since the task completed, on the monotonic clock, so that a step of the wall
// clock neither reaps tasks early nor keeps them.
uint64_t TaskAgeSeconds(QorTask* task) {
   const Pelion::Optional<uint64_t> completed = task->GetCompletedMonotonic();
   // A task without a completion time counts as brand new, so neither the reaper nor
   // UnregisterTasks takes it on age.
   if (!completed.IsSet()) {
      return 0;
   }
   const uint64_t now = Pelion::System::GetMonotonicTime();
   // The comparison keeps the unsigned subtraction from wrapping. The clock counts microseconds
   // and the division rounds down: completed at 5000000 and now 66900000 gives 61 seconds.
   return now > *completed ? (now - *completed) / 1000000 : 0;
}

void ScheduleReaper() {
   // The widening to 64 bits has to come before the multiplication: a setting of 5000 seconds is
   // 5000000000 microseconds, more than 32 bits hold.
   Csi::ScheduleWorkItem([] { QorLroList::ReapCompletedTask(); },
                         uint64_t(State().minCompletedLifetime) * 1000000, "ReapCompletedTask");
}

} // namespace

// ---- class queue ----

void QorLroList::QorLROQueue::Enqueue(QorLRO* operation) {
   // Needs the scheduler lock held for writing. A context already known keeps its tier, so further
   // operations of a busy context gain no advantage over contexts in lower tiers.
   auto found = contexts.find(operation->GetContextKey());
   ScheduleContext* context;
   if (found == contexts.end()) {
      context = AddContext(operation->GetContextKey());
   } else {
      context = found->second.Get();
   }
   context->fifo.emplace_back(operation);
   ++count;
}

// A context of a session with one call at a time comes and goes with every call: the last one
// dropped is used again, with its map entries, rather than made anew under the scheduler lock.
QorLroList::QorLROQueue::ScheduleContext*
QorLroList::QorLROQueue::AddContext(const QorLRO::ContextKey& key) {
   Pelion::Ref<ScheduleContext> context;
   if (spareContext) {
      // A node taken out of a map may have its key changed, so the old entry serves the new key
      // without an allocation.
      spareContext.key() = key;
      // Taken before the node is moved into the map, after which the spare handle is empty and
      // can't be asked for its value.
      context = spareContext.mapped();
      // ContextFinished drops a context without updating its tier, so a spare one may still carry
      // tier 1.
      context->tier = 0;
      contexts.insert(std::move(spareContext));
   } else {
      context = new ScheduleContext();
      contexts.emplace(key, context);
   }
   // New contexts start in tier 0, behind those already standing there.
   auto tier = tiers.find(0);
   if (tier == tiers.end()) {
      if (spareTier) {
         spareTier.key() = 0;
         tier = tiers.insert(std::move(spareTier)).position;
      } else {
         tier = tiers.emplace(0, std::list<Pelion::Ref<ScheduleContext>>()).first;
      }
   }
   if (spareTierEntry.empty()) {
      tier->second.push_back(context);
   } else {
      // Splicing moves the list entry itself, which leaves the spare list empty and ready for the
      // next Drop.
      spareTierEntry.front() = context;
      tier->second.splice(tier->second.end(), spareTierEntry);
   }
   return context.Get();
}

// Moves the context's own entry, and the map entry of a tier it leaves empty, rather than
// making new ones: this runs under the scheduler lock for every operation picked or finished.
void QorLroList::QorLROQueue::MoveToTier(ScheduleContext* context, uint32_t tier) {
   // Holds the context's Ref while it stands in no tier, so the context can't go away between the
   // two lists.
   std::list<Pelion::Ref<ScheduleContext>> moving;
   decltype(tiers)::node_type emptied;
   auto from = tiers.find(context->tier);
   if (from != tiers.end()) {
      auto entry = std::find_if(from->second.begin(), from->second.end(),
                                [context](const auto& standing) { return standing == context; });
      if (entry != from->second.end()) {
         // Staying in the same tier still means going to its end, which gives the other contexts
         // of the tier their turn first.
         if (context->tier == tier) {
            from->second.splice(from->second.end(), from->second, entry);
            return;
         }
         moving.splice(moving.end(), from->second, entry);
      }
      // A tier left empty leaves the map, so Dequeue has no empty tiers to walk.
      if (from->second.empty()) {
         emptied = tiers.extract(from);
      }
   }
   if (moving.empty()) {
      moving.emplace_back(context);
   }
   context->tier = tier;
   auto to = tiers.find(tier);
   if (to == tiers.end()) {
      // When a lone context goes from tier 2 to tier 3, the entry of tier 2 simply becomes that of
      // tier 3. An entry not needed is freed on return.
      if (emptied) {
         emptied.key() = tier;
         to = tiers.insert(std::move(emptied)).position;
      } else {
         to = tiers.emplace(tier, std::list<Pelion::Ref<ScheduleContext>>()).first;
      }
   }
   to->second.splice(to->second.end(), moving);
}

void QorLroList::QorLROQueue::Drop(const QorLRO::ContextKey& key, ScheduleContext* context) {
   // Finds the context by the tier written in it, so callers must not change that field before the
   // drop. They also hold their own Ref, as the map entry erased below may be the last other one.
   auto tier = tiers.find(context->tier);
   if (tier != tiers.end()) {
      auto& standing = tier->second;
      auto entry =
          std::find(standing.begin(), standing.end(), Pelion::Ref<ScheduleContext>(context));
      if (entry != standing.end()) {
         if (spareTierEntry.empty()) {
            spareTierEntry.splice(spareTierEntry.end(), standing, entry);
            // Clears the Ref so that the spare entry does not keep the dropped context alive.
            spareTierEntry.front() = nullptr;
         } else {
            standing.erase(entry);
         }
      }
      if (standing.empty()) {
         if (spareTier) {
            tiers.erase(tier);
         } else {
            spareTier = tiers.extract(tier);
         }
      }
   }
   auto entry = contexts.find(key);
   if (entry == contexts.end()) {
      return;
   }
   // One spare is enough; with one in hand the entry is really freed.
   if (spareContext) {
      contexts.erase(entry);
   } else {
      spareContext = contexts.extract(entry);
   }
}

Pelion::Ref<QorLRO> QorLroList::QorLROQueue::Dequeue() {
   // Only a pick changes the tiers, and it ends the walk; contexts passed over go to the end
   // of their own tier, so the first `left` entries are those that stood there when the
   // tier's visit began.
   for (auto& [number, standing] : tiers) {
      // Lower tiers are visited first. If context A stands in tier 1 and B in tier 0, an operation
      // of B is picked even when A's was queued earlier, and B then joins tier 1 behind A.
      size_t left = standing.size();
      for (auto next = standing.begin(); left > 0; --left) {
         // The iterator moves on before the entry is touched, because the splice below puts that
         // entry at the end of the list.
         const auto current = next++;
         ScheduleContext* context = current->Get();
         // A context with nothing queued can still stand here while its operations run; it keeps
         // its place.
         if (context->fifo.empty()) {
            continue;
         }
         for (auto entry = context->fifo.begin(); entry != context->fifo.end(); ++entry) {
            // Queue puts an operation in the FIFO before marking it Queued, so one that is not
            // ready yet is stepped over and the next in the FIFO is tried.
            if ((*entry)->GetSchedState() == QorLRO::Queued) {
               Pelion::Ref<QorLRO> picked = *entry;
               context->fifo.erase(entry);
               --count;
               // The move may take the current tier out of the map or give it a new number, so
               // neither the loop's references nor its iterators may be used after it.
               MoveToTier(context, number + 1);
               return picked;
            }
         }
         standing.splice(standing.end(), standing, current);
      }
   }
   return nullptr;
}

void QorLroList::QorLROQueue::RemoveQueued(QorLRO* operation) {
   // Takes an operation out from wherever it stands in its FIFO. It must really be queued here
   // under its present context key, or the process panics.
   auto found = contexts.find(operation->GetContextKey());
   if (found == contexts.end()) {
      Panic("NOT_REACHED %s:%d\n", "qor/common/QorLroList.cpp", __LINE__);
   }
   Pelion::Ref<ScheduleContext> context = found->second;
   auto entry =
       std::find(context->fifo.begin(), context->fifo.end(), Pelion::Ref<QorLRO>(operation));
   if (entry == context->fifo.end()) {
      Panic("NOT_REACHED %s:%d\n", "qor/common/QorLroList.cpp", __LINE__);
   }
   context->fifo.erase(entry);
   // A context above tier 0 stays even with an empty FIFO, because ContextFinished will look it up
   // again and panics when it is missing.
   if (context->fifo.empty() && context->tier == 0) {
      Drop(operation->GetContextKey(), context.Get());
   }
   --count;
}

void QorLroList::QorLROQueue::ContextFinished(QorLRO* operation) {
   auto found = contexts.find(operation->GetContextKey());
   if (found == contexts.end()) {
      Panic("NOT_REACHED %s:%d\n", "qor/common/QorLroList.cpp", __LINE__);
   }
   Pelion::Ref<ScheduleContext> context = found->second;
   // Each pick raises the tier by one and each finish lowers it by one, stopping at 0. From tier 2
   // the context goes to tier 1; from tier 1 it goes to tier 0 if operations wait, and is dropped
   // if none do.
   const uint32_t newTier = context->tier == 0 ? 0 : context->tier - 1;
   if (newTier == 0 && context->fifo.empty()) {
      Drop(operation->GetContextKey(), context.Get());
   } else {
      MoveToTier(context.Get(), newTier);
   }
}

// ---- start-up ----

void QorLroList::SetTaskManager(QorMoBase* taskManager) {
   State().taskManager = taskManager;
}

QorMoBase* QorLroList::GetTaskManager() {
   return State().taskManager.Get();
}

const Pelion::System::RWLockableObject& QorLroList::GetSchedulerLock() {
   // Dereferences the task manager unchecked, so SetTaskManager must have been given one first.
   return *State().taskManager;
}

void QorLroList::ComputeThreadLimits(uint32_t threadLimit, LroThreadBudget& budget,
                                     uint32_t& minThreads, uint32_t& maxThreads) {
   // Both thread counts are running totals that the caller has started and this adds to. With
   // reserved 1, 1, 2, 2 and threads per operation 1, 1, 1, 2, minThreads grows from 0 to 8 and
   // maxPer is 2.
   uint32_t sumReserved = 0;
   uint32_t maxPer = 0;
   for (int32_t i = 0; i < kClassCount; ++i) {
      sumReserved += uint32_t(budget.reserved[i]);
      maxPer = std::max(maxPer, budget.threadsPerLro[i]);
      minThreads += uint32_t(budget.reserved[i]) * budget.threadsPerLro[i];
   }
   // Reserved operations are already in minThreads; every other root operation is charged at the
   // dearest class. Continuing with maxRootLros 20 and maxThreads 10 gives 10 + 8 + 14 * 2 = 46.
   const uint32_t candidate = maxThreads + minThreads + (budget.maxRootLros - sumReserved) * maxPer;
   if (candidate > threadLimit) {
      maxThreads = threadLimit;
      // Over the limit, the number of root operations follows from the threads: a limit of 30 at 2
      // threads each leaves 15. The zero test avoids a division by zero when no class uses
      // threads.
      budget.maxRootLros = maxPer == 0 ? 0 : threadLimit / maxPer;
   } else {
      maxThreads = candidate;
   }
   if (Logger()->level >= Pelion::Service::kLogInfo) {
      Pelion::Service::Log(Logger(), Pelion::Service::kLogInfo,
                           "[QorLRO] minThreads: %1, maxThreads: %2, minRootLros: %3, "
                           "maxRootLros: %4, and threadLimit: %5",
                           minThreads, maxThreads, budget.minRootLros, budget.maxRootLros,
                           threadLimit);
   }
}

bool QorLroList::Init(const LroThreadBudget& budget) {
   SchedulerState& state = State();
   for (int32_t i = 0; i < kClassCount; ++i) {
      state.reserved[i] = budget.reserved[i];
      state.running[i] = 0;
      state.limit[i] = 5000;
   }
   // The blocker class has no setting here and keeps the 5000 set in the loop.
   state.limit[QorLRO::ShortRunning] = int32_t(QorConfig::GetLong(5000, "task.limit.short"));
   state.limit[QorLRO::LongRunning] = int32_t(QorConfig::GetLong(5000, "task.limit.long"));
   state.limit[QorLRO::Internal] = int32_t(QorConfig::GetLong(5000, "task.limit.internal"));
   state.workers = 0;
   state.activeSteps = 0;
   // Called for its effect: it makes the mutex during start-up, before workers come to share it.
   CounterLock();

   // Without a setting the request equals maxRootLros. A setting of 40 with maxRootLros 15 is cut
   // to 15, and one below minRootLros is raised to it, each with a warning.
   const uint32_t requested =
       uint32_t(QorConfig::GetLong(int64_t(budget.maxRootLros), "task.maxThreads"));
   uint32_t maxThreads = requested;
   if (requested > budget.maxRootLros) {
      maxThreads = budget.maxRootLros;
      Pelion::Service::Log(Logger(), Pelion::Service::kLogWarning,
                           "[QorLRO] %1 requested for task.maxThreads exceedsmax allowed; capping "
                           "to %2",
                           requested, maxThreads);
   } else if (requested < budget.minRootLros) {
      maxThreads = budget.minRootLros;
      Pelion::Service::Log(Logger(), Pelion::Service::kLogWarning,
                           "[QorLRO] %1 requested for task.maxThreads is less thanmin required; "
                           "raising to %2",
                           requested, maxThreads);
   }
   state.maxThreads = int32_t(maxThreads);

   state.completedLifetime = uint32_t(QorConfig::GetLong(600, "task.completedLifetime"));
   state.minCompletedLifetime = uint32_t(QorConfig::GetLong(60, "task.minCompletedLifetime"));
   state.completedMaxEntries = uint32_t(QorConfig::GetLong(200, "task.completedMaxEntries"));
   // Kept no longer than the completed lifetime, so a task reaped for reaching that age is due for
   // unregistering at once.
   state.unregisterLifetime = std::min(
       state.completedLifetime, uint32_t(QorConfig::GetLong(600, "task.unregisterLifetime")));

   // Starts the periodic pass; from then on UnregisterTasks schedules itself.
   Csi::QueueWorkItem("UnregisterTasks", [] { UnregisterTasks(); });
   return true;
}

// ---- operations ----

bool QorLroList::Queue(QorLRO* operation) {
   // Admits an operation, makes its task known and wakes a worker. It takes the scheduler lock
   // itself and gives it back before recording the task and starting workers.
   QorProfiler timing("QorLroList::Queue", "LroStats/QueueTime", &QorProfiler::GetThreadStats());
   SchedulerState& state = State();
   QorTask* task = operation->GetTask();
   {
      QorExclusiveLocker hold(GetSchedulerLock());
      const int32_t operationClass = operation->GetOperationClass();
      // The length is tested before adding: with a limit of 5000, a queue of 5000 takes one more
      // and a queue of 5001 refuses. A refusal comes before the task is attached or registered, so
      // it leaves nothing to undo.
      if (state.limit[operationClass] > 0 &&
          state.queue[operationClass].GetCount() > uint32_t(state.limit[operationClass])) {
         return false;
      }
      if (task != nullptr) {
         task->AttachOperation(operation);
         if (task->GetKind() != QorLRO::TaskNone) {
            ManagedObjectMapper::Register(task);
         }
      }
      state.queue[operationClass].Enqueue(operation);
   }
   // Recorded after the lock is released but before the operation can be picked, so the task is
   // announced before its first step runs.
   if (task != nullptr && task->GetKind() == QorLRO::TaskPublished) {
      state.taskManager->RecordOp(0, RecentTaskPath(task));
   }
   // From here Dequeue may pick it. ScheduleMore has to follow, since a worker that looked in
   // earlier stepped over the operation and may have left.
   operation->SetSchedState(QorLRO::Queued);
   ScheduleMore();
   return true;
}

void QorLroList::QueueOrThrow(QorLRO* operation) {
   // For callers that can't handle a refusal: a full queue becomes a system error.
   if (!Queue(operation)) {
      Ostra::ThrowSystemError("Too many outstanding operations");
   }
}

void QorLroList::ScheduleMore() {
   SchedulerState& state = State();
   bool start = false;
   {
      // Must not take the scheduler lock, as Requeue calls this with that lock held; the queue
      // counts are atomic for this reason.
      Pelion::System::MutexLocker hold(CounterLock());
      uint32_t queued = 0;
      for (const auto& queue : state.queue) {
         queued += queue.GetCount();
      }
      // Starts at most one worker per call. With 3 workers on 3 steps and one operation queued, 3
      // is less than 4 and a fourth starts. At maxThreads none does, and a busy worker picks the
      // operation up after its step.
      if (state.workers < state.maxThreads &&
          uint32_t(state.workers) < queued + state.activeSteps) {
         // Counted before the item reaches the pool, so a second caller in between does not start
         // a worker for the same need.
         ++state.workers;
         start = true;
      }
   }
   if (start) {
      Pelion::Service::GetApp()->GetThreadPool()->QueueWork([] { ProcessQueue(); });
   }
}

Pelion::Ref<QorLRO> QorLroList::GetNextLro() {
   SchedulerState& state = State();
   int32_t held = 0;
   for (int32_t i = 0; i < kClassCount; ++i) {
      // Each class holds the larger of its reserve and what it runs. With reserves 1, 1, 2, 2 and
      // 0, 0, 1, 6 running, that makes 1 + 1 + 2 + 6 = 10.
      held += std::max(state.reserved[i], state.running[i]);
   }
   for (int32_t i = 0; i < kClassCount; ++i) {
      if (state.queue[i].GetCount() == 0) {
         continue;
      }
      // Swaps the class's own hold for what it really runs. With maxThreads 10 and the numbers
      // above, the last class gets 10 - 6 + 6 = 10 and must wait, while the third gets 10 - 2 + 1
      // = 9 and may start one. Classes earlier in the order are served first.
      if (held - std::max(state.reserved[i], state.running[i]) + state.running[i] <
          state.maxThreads) {
         // A queue with a count above zero can still yield nothing, if its operations are not
         // marked Queued yet; the next class then gets its chance.
         if (Pelion::Ref<QorLRO> operation = state.queue[i].Dequeue()) {
            return operation;
         }
      }
   }
   return nullptr;
}

void QorLroList::ProcessQueue() {
   SchedulerState& state = State();
   const Pelion::System::RWLockableObject& schedulerLock = GetSchedulerLock();
   // A finished operation is released only after the scheduler lock, which its destruction
   // need not hold up; declared first, so that it goes after the lock is given back.
   Pelion::Ref<QorLRO> retired;
   schedulerLock.LockWrite();
   // Tells the guard below whether this worker has the scheduler lock, so it has to change
   // together with each lock and unlock.
   bool holding = true;
   // Gives the worker back; under the scheduler lock when the worker found nothing, so that
   // an operation queued meanwhile sees it gone and starts another. One captured reference
   // keeps the guard's function inside it, without an allocation per worker item.
   Pelion::ScopeExit leave([&holding] {
      {
         Pelion::System::MutexLocker hold(CounterLock());
         --State().workers;
      }
      if (holding) {
         GetSchedulerLock().Unlock();
      }
   });
   for (;;) {
      Pelion::Ref<QorLRO> operation = GetNextLro();
      if (!operation) {
         return;
      }
      const int32_t operationClass = operation->GetOperationClass();
      // Counted under the same hold as the pick, so the next worker to call GetNextLro already
      // sees this thread as used.
      ++state.running[operationClass];
      if (QorTask* task = operation->GetTask()) {
         AddRunningTask(task);
      }
      {
         // The operation's lock is taken inside the scheduler lock, here and in FinishOperation;
         // the opposite order elsewhere could deadlock.
         QorLocker hold(operation->GetLock());
         operation->MarkRunning();
      }
      {
         Pelion::System::MutexLocker hold(CounterLock());
         ++state.activeSteps;
      }
      // Runs at the end of each pass, after the finish or requeue, and also if the step throws.
      Pelion::ScopeExit stepEnded([&state] {
         Pelion::System::MutexLocker hold(CounterLock());
         --state.activeSteps;
      });
      holding = false;
      schedulerLock.Unlock();
      // Lets go of the operation finished in the previous pass, now that the scheduler lock is
      // free.
      retired = nullptr;
      const bool complete = operation->RunStep();
      if (complete) {
         operation->ClearStep();
         // Finished under the same hold that picks the next one.
         schedulerLock.LockWrite();
         holding = true;
         {
            QorLocker operationHold(operation->GetLock());
            QorLRO::Finish(operation.Get());
         }
         // The earlier reset left retired empty, so the swap hands the Ref over without releasing
         // the operation under the lock.
         retired.Swap(operation);
      } else {
         schedulerLock.LockWrite();
         holding = true;
         operation->StepReturned();
         Requeue(operation.Get());
         if (Logger()->level >= Pelion::Service::kLogVerbose) {
            Pelion::Service::Log(Logger(), Pelion::Service::kLogVerbose,
                                 "[QorLRO] Task %1 has been requeued", operation->GetLogId());
         }
      }
   }
}

void QorLroList::Requeue(QorLRO* operation) {
   SchedulerState& state = State();
   // Undoes the pick's bookkeeping and puts the operation at the end of its context's FIFO. The
   // class limit is not tested, so work already admitted can't be refused halfway.
   if (QorTask* task = operation->GetTask()) {
      RemoveRunningTask(task);
   }
   --state.running[operation->GetOperationClass()];
   state.queue[operation->GetOperationClass()].Enqueue(operation);
   ScheduleMore();
}

void QorLroList::FinishOperation(QorLRO* operation) {
   // For callers that hold neither lock; ProcessQueue calls Finish directly because it already has
   // the scheduler lock.
   QorExclusiveLocker hold(GetSchedulerLock());
   QorLocker operationHold(operation->GetLock());
   QorLRO::Finish(operation);
}

void QorLroList::RemoveQueuedLocked(QorLRO* operation) {
   // The operation must still report the class it was queued under, since that chooses the queue
   // searched.
   State().queue[operation->GetOperationClass()].RemoveQueued(operation);
}

void QorLroList::FinishRunningLocked(QorLRO* operation) {
   SchedulerState& state = State();
   // Takes the operation off the running books like Requeue, but lowers its context's tier instead
   // of queueing it again.
   if (QorTask* task = operation->GetTask()) {
      RemoveRunningTask(task);
   }
   --state.running[operation->GetOperationClass()];
   state.queue[operation->GetOperationClass()].ContextFinished(operation);
}

// ---- task sets ----

void QorLroList::AddQueuedTask(QorTask* task) {
   State().queuedTasks.emplace(task);
}

void QorLroList::RemoveQueuedTask(QorTask* task) {
   // Erasing a task that is not in the set does nothing, so callers need not check.
   State().queuedTasks.erase(Pelion::Ref<QorTask>(task));
}

void QorLroList::AddRunningTask(QorTask* task) {
   State().runningTasks.emplace(task);
}

void QorLroList::RemoveRunningTask(QorTask* task) {
   State().runningTasks.erase(Pelion::Ref<QorTask>(task));
}

void QorLroList::AddCompletedTask(QorTask* task) {
   SchedulerState& state = State();
   if (task->GetKind() == QorLRO::TaskNone) {
      return;
   }
   // Tested before the append: a list that already holds tasks has its reaper pending, because
   // ReapCompletedTask schedules itself again for as long as it leaves any behind.
   if (state.completedTasks.empty()) {
      ScheduleReaper();
   }
   state.completedTasks.emplace_back(task);
}

void QorLroList::GetTasks(Ostra::MoRef* entity, Ostra::DataArray<Ostra::MoRef>& out) {
   SchedulerState& state = State();
   QorLocker hold(GetSchedulerLock());
   auto visit = [&](QorTask* task) {
      if (task == nullptr || task->GetKind() != QorLRO::TaskPublished) {
         return;
      }
      Pelion::Ref<Ostra::MoRef> taskEntity = task->GetEntityRef();
      // A null entity selects the published tasks of all entities.
      if (entity == nullptr || Ostra::MoRef::Equals(taskEntity.Get(), entity)) {
         out.Append(task->GetMoRef());
      }
   };
   for (const auto& task : state.runningTasks) {
      visit(task.Get());
   }
   for (const auto& task : state.completedTasks) {
      visit(task.Get());
   }
   for (const auto& task : state.queuedTasks) {
      visit(task.Get());
   }
   for (const auto& queue : state.queue) {
      queue.ForEach([&](QorLRO* operation) { visit(operation->GetTask()); });
   }
}

void QorLroList::GetRecentTasks(Pelion::Ref<Ostra::DataArray<Ostra::MoRef>>& out) {
   // The caller gets a new array each time, empty when there are no published tasks.
   out = new Ostra::DataArray<Ostra::MoRef>();
   GetTasks(nullptr, *out);
}

// ---- reaping ----

void QorLroList::ReapCompletedTask() {
   QorProfiler timing("QorLroList::ReapCompletedTask", "LroStats/ReapCompletedTaskTime",
                      &QorProfiler::GetThreadStats());
   SchedulerState& state = State();
   std::vector<Pelion::Ref<QorTask>> removed;
   bool reschedule = false;
   {
      QorExclusiveLocker hold(GetSchedulerLock());
      size_t n = state.completedTasks.size();
      while (!state.completedTasks.empty()) {
         Pelion::Ref<QorTask> front = state.completedTasks.front();
         const uint64_t age = TaskAgeSeconds(front.Get());
         // With the defaults, a task aged 60 seconds or less stays whatever the count. At 100
         // seconds it stays while the list has 200 entries or fewer, and at 600 it goes. The front
         // is the oldest, so the first task that stays ends the scan.
         if (age <= state.minCompletedLifetime ||
             (age < state.completedLifetime && n <= state.completedMaxEntries)) {
            reschedule = true;
            break;
         }
         state.completedTasks.pop_front();
         // Queue announced just the published tasks, so just those are recorded as removed.
         if (front->GetKind() == QorLRO::TaskPublished) {
            removed.push_back(front);
         }
         // Out of the recent list but still registered, so the task can be looked up by its
         // reference for a while longer.
         state.unregisterTasks.push_back(front);
         --n;
      }
      if (reschedule) {
         ScheduleReaper();
      }
   }
   // The records are made after the lock is released, from Refs that keep the tasks alive.
   for (const auto& task : removed) {
      state.taskManager->RecordOp(1, RecentTaskPath(task.Get()));
   }
}

void QorLroList::UnregisterTasks() {
   // A guard, so that the next pass in 60 seconds is scheduled however this one ends, even by an
   // exception.
   Pelion::ScopeExit again(
       [] { Csi::ScheduleWorkItem([] { UnregisterTasks(); }, 60000000, "UnregisterTasks"); });
   SchedulerState& state = State();
   // Unregistering runs without the scheduler lock, so more tasks may come of age meanwhile; the
   // loop ends when a look finds none.
   for (;;) {
      std::vector<Pelion::Ref<QorTask>> moved;
      {
         QorExclusiveLocker hold(GetSchedulerLock());
         while (!state.unregisterTasks.empty() &&
                TaskAgeSeconds(state.unregisterTasks.front().Get()) >= state.unregisterLifetime) {
            moved.push_back(state.unregisterTasks.front());
            state.unregisterTasks.pop_front();
         }
      }
      if (moved.empty()) {
         return;
      }
      for (const auto& task : moved) {
         UnregisterSingleTask(task.Get());
      }
   }
}

void QorLroList::UnregisterSingleTask(QorTask* task) {
   try {
      // Skips a task that is no longer bound. An exception is logged and swallowed, so one bad
      // task does not stop the rest of the batch.
      if (ManagedObjectMapper::GetBoundObject(task->GetMoRef())) {
         QorExclusiveLocker hold(*task);
         ManagedObjectMapper::Unregister(task);
      }
   } catch (const Pelion::Exception& e) {
      if (Logger()->level >= Pelion::Service::kLogVerbose) {
         Pelion::Service::Log(Logger(), Pelion::Service::kLogVerbose,
                              "[%1] Failed to unregister task: %2", "UnregisterSingleTask", e);
      }
   }
}

void QorLroList::DumpStats(Pelion::PerfCounter::LwStatsBuilder& sink) {
   SchedulerState& state = State();
   // One hold for all classes, so that the running and queued numbers belong to the same moment.
   QorLocker hold(GetSchedulerLock());
   sink.PushName("ThreadPool");
   sink.PushName("QorLro");
   for (int32_t i = 0; i < kClassCount; ++i) {
      sink.PushName(kClassNames[i]);
      sink.AddSample("Running", state.running[i]);
      sink.AddSample("Queued", int64_t(state.queue[i].GetCount()));
      sink.PopName();
   }
   sink.PopName();
   sink.PopName();
}
