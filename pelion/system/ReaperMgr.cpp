// The process-wide child reaper: one table of runners, one polling work item.
#include "pelion/system/ReaperMgr.h"

#include "pelion/core/Clock.h"
#include "pelion/core/Formatter.h"
#include "pelion/core/Log.h"
#include "pelion/core/Mutex.h"
#include "pelion/core/MutexLocker.h"
#include "pelion/core/Ref.h"
#include "pelion/core/SystemError.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/system/BlockingRegion.h"
#include "pelion/system/Condition.h"
#include "pelion/system/ThreadPool.h"
#include "pelion/system/ThreadPoolRecord.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <map>
#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Pelion::System {

namespace {

using Service::GetDefaultLogger;
using Service::kLogError;
using Service::kLogInfo;

// Collects the exit statuses of registered children by polling each pid from a long-lived pool
// work item. Init queues ProcessReaps; AddCommand enters a runner under its pid, raises pending
// and wakes the loop, which calls ReapOnce about once per poll interval while pending is non-zero
// and otherwise sleeps on wakeCond. ReapOnce takes finished runners out of the table under
// reaperLock and delivers their results after letting go of it. Shutdown clears running and waits
// a bounded time for the item to empty the table and leave.
struct ReaperState {
   ReaperState() {
      SystemFactory* factory = GetSystemFactory();
      factory->CreateMutex(reaperLock);
      factory->CreateMutex(wakeLock);
      factory->CreateCondition(wakeCond);
      factory->CreateCondition(leftCond);
   }

   // Guarded by reaperLock, as is lastError.
   std::map<int32_t, Ref<ReapedCommand>> commands;
   std::string lastError;
   Ref<Mutex> reaperLock;
   // wakeLock guards itemActive and the sleep and leave handshakes.
   Ref<Mutex> wakeLock;
   Ref<Condition> wakeCond;
   Ref<Condition> leftCond;
   bool itemActive = false;
   std::atomic<bool> initialised{false};
   std::atomic<bool> running{false};
   // Lowered under reaperLock but raised under wakeLock, after the table insert. A pass that reaps
   // two children while only one is counted yet brings it to -1 until AddCommand catches up.
   std::atomic<int32_t> pending{0};
   std::atomic<int64_t> pollInterval{50000};
   std::atomic<int64_t> slack{5000};
   // Approximate under concurrency: they feed the dump line only.
   std::atomic<uint32_t> waits{0};
   std::atomic<uint32_t> reaps{0};
   std::atomic<uint32_t> sleeps{0};
   // Wraps to 0 after 65535, as reapFailed does after 255.
   std::atomic<uint16_t> forks{0};
   std::atomic<uint8_t> reapFailed{0};
};

ReaperState& State() {
   // Never deleted, so a loop still running while the process destroys its statics keeps valid
   // locks and a valid table.
   static ReaperState* const state = new ReaperState();
   return *state;
}

template <typename... Args> void LogError(const char* format, const Args&... args) {
   Service::Logger* logger = GetDefaultLogger();
   if (logger->level >= kLogError) {
      Service::Log(logger, kLogError, format, args...);
   }
}

// While SIGCHLD is ignored the kernel discards the statuses of ended children and waitpid fails
// with ECHILD; the default action keeps them until they are collected. A refusal is only logged.
void SetDefaultChildSignal() {
   struct sigaction action = {};
   action.sa_handler = SIG_DFL;
   sigemptyset(&action.sa_mask);
   if (sigaction(SIGCHLD, &action, nullptr) != 0) {
      const int error = errno;
      LogError("%1: sigaction() failed %2 %3", "SetSigHandler", error, GetErrorText(error));
   }
}

// Leaves the table empty and the reaper stopped; the runners are released without status.
void Reset() {
   ReaperState& state = State();
   // Declared outside the locked block, so the runners' references are dropped after reaperLock is
   // free and a runner's destructor never runs under it.
   std::map<int32_t, Ref<ReapedCommand>> released;
   {
      MutexLocker hold(*state.reaperLock);
      state.running = false;
      released.swap(state.commands);
      state.pending = 0;
   }
}

// Waits (wakeLock held) until the work item has left, at most three poll intervals.
bool WaitUntilItemLeft(ReaperState& state) {
   // At the default interval the limit is 3 * 50000 = 150000 microseconds. It is fixed once, so
   // repeated wake-ups do not extend it.
   const uint64_t deadline =
       GetMonotonicTime() + static_cast<uint64_t>(3 * state.pollInterval.load());
   while (state.itemActive) {
      const uint64_t now = GetMonotonicTime();
      if (now >= deadline) {
         return false;
      }
      // The wait gives up wakeLock, which ProcessReaps needs to clear itemActive. The test above
      // keeps the unsigned difference from wrapping.
      state.leftCond->TimedWait(*state.wakeLock, static_cast<int64_t>(deadline - now));
   }
   return true;
}

// Each result goes through its own call, so an Exception thrown by one runner does not keep the
// others from getting theirs.
template <typename Action> void Deliver(const char* what, Action&& deliver) {
   try {
      deliver();
   } catch (const Exception& e) {
      LogError("%1: delivery of %2 failed: %3", "ProcessReaps", what, e);
   }
}

bool ReapOnce() {
   ReaperState& state = State();
   std::vector<std::pair<Ref<ReapedCommand>, int32_t>> finished;
   std::vector<std::pair<Ref<ReapedCommand>, std::string>> failed;
   std::vector<int32_t> stopped;
   bool reaped = false;
   {
      MutexLocker hold(*state.reaperLock);
      for (auto entry = state.commands.begin(); entry != state.commands.end();) {
         const int32_t pid = entry->first;
         ++state.waits;
         int status = 0;
         // Asks for this pid alone, so children that other code waits for keep their statuses.
         // WNOHANG returns 0 for one still running; WUNTRACED also reports one that has stopped.
         const pid_t result = waitpid(pid, &status, WNOHANG | WUNTRACED);
         if (result == -1) {
            const int error = errno;
            // Only ECHILD is final. After another error the entry stays and the next pass asks
            // again.
            if (error != ECHILD) {
               ++entry;
               continue;
            }
            ++state.reapFailed;
            const std::string text = GetErrorText(error);
            LogError("%1: waitpid(pid = %2) failed %3 %4", "UpdateCmdObject", pid, error, text);
            failed.emplace_back(std::move(entry->second),
                                FormatString("waitpid(pid = %1) failed %2 %3", pid, error, text));
            entry = state.commands.erase(entry);
            --state.pending;
         } else if (result == 0) {
            ++entry;
         } else if ((status & 0xff) == 0x7f) {
            // A low byte of 0x7f means stopped, not ended: exit code 3 gives 0x0300 and is
            // finished, a stop by signal 19 gives 0x137f and lands here. The entry stays, so a
            // later pass collects the status once the child has been killed.
            stopped.push_back(pid);
            ++entry;
         } else {
            ++state.reaps;
            // The kernel may reuse the pid from here on, so the entry goes in the same hold of
            // reaperLock; KillCommand then no longer finds it.
            finished.emplace_back(std::move(entry->second), status);
            entry = state.commands.erase(entry);
            --state.pending;
            reaped = true;
         }
      }
   }
   // Pairs, not structured bindings: clang before 16 (the fuzz build) cannot capture those.
   for (auto& done : finished) {
      Deliver("an exit status", [&] { done.first->SetExitStatus(done.second); });
   }
   for (auto& failure : failed) {
      Deliver("a wait failure",
              [&] { failure.first->SetExitFailure(SystemException(ECHILD, failure.second)); });
   }
   for (int32_t pid : stopped) {
      ReaperMgr::KillProcessGroup(pid);
   }
   return reaped;
}

// Stops the item before it polls; false when the thread could not be set up.
bool PrepareThread() {
   ReaperState& state = State();
   // Deferred and enabled cancellation lets a cancel request act only at cancellation points. Both
   // calls return their error instead of setting errno, and format names the one that failed.
   int error = pthread_setcanceltype(PTHREAD_CANCEL_DEFERRED, nullptr);
   const char* format = "pthread_setcanceltype() failed errno:%1 %2";
   if (error == 0) {
      error = pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
      format = "pthread_setcancelstate() failed errno:%1 %2";
   }
   if (error == 0) {
      return true;
   }
   const std::string text = FormatString(format, error, GetErrorText(error));
   {
      MutexLocker hold(*state.reaperLock);
      state.lastError = text;
   }
   state.running = false;
   LogError("%1: %2", "ProcessReaps", text);
   return false;
}

void ProcessReaps() {
   ReaperState& state = State();
   if (PrepareThread()) {
      // The loop holds its pool thread for the life of the process and waits nearly all the
      // time, so the pool leaves it out of its count throughout.
      BlockingRegion waiting("the child reaper's loop", nullptr);
      const int64_t pollInterval = state.pollInterval;
      uint64_t deadline = GetMonotonicTime() + static_cast<uint64_t>(pollInterval);
      int64_t remaining = pollInterval;
      while (state.running) {
         if (state.pending != 0) {
            // After an idle wait the deadline is long past but remaining is normally a full
            // interval, so a newly registered child is first polled about one interval after the
            // wake-up.
            usleep(static_cast<useconds_t>(GetMonotonicClock().RealWaitUs(remaining)));
            ++state.sleeps;
            const uint64_t now = GetMonotonicTime();
            remaining = static_cast<int64_t>(deadline - now);
            // A sleep cut short with 20000 left sleeps on; with 3000 left it polls at once.
            // Oversleeping makes the difference negative after the cast, which also polls.
            if (remaining >= state.slack) {
               continue;
            }
            ReapOnce();
            deadline = GetMonotonicTime() + static_cast<uint64_t>(pollInterval);
            remaining = pollInterval;
         } else {
            MutexLocker hold(*state.wakeLock);
            // Both re-tested under the lock, so neither a registration nor Shutdown that
            // races with going to sleep is missed.
            if (state.pending < 1 && state.running) {
               state.wakeCond->Wait(*state.wakeLock);
            }
         }
      }
   }
   // Must come before itemActive is cleared: an Init waiting for that flag would otherwise set
   // running and accept runners, which this call would then wipe.
   Reset();
   MutexLocker hold(*state.wakeLock);
   state.itemActive = false;
   // Init and Shutdown can both be waiting here, so one signal would not do.
   state.leftCond->Broadcast();
}

} // namespace

bool ReaperMgr::Init() {
   ReaperState& state = State();
   state.pollInterval = 50000;
   state.slack = 5000;
   SetDefaultChildSignal();
   ThreadPool* pool = GetCurrentThreadPool();
   if (pool == nullptr) {
      LogError("%1: %2", "ReaperMgr::Init", "not called on a pool thread");
      return false;
   }
   {
      MutexLocker hold(*state.wakeLock);
      // A repeated Init is a success and queues nothing.
      if (state.running) {
         return true;
      }
      if (state.itemActive && !WaitUntilItemLeft(state)) {
         LogError("%1: %2", "ReaperMgr::Init", "the stopped work item has not left yet");
         return false;
      }
      // Both are set before the work is queued, so the item finds running true at its first test,
      // and an Init called meanwhile returns above.
      state.running = true;
      state.itemActive = true;
   }
   try {
      pool->QueueWork(&ProcessReaps);
   } catch (const Exception& e) {
      // Without this rollback, later calls would take the reaper for running although no item was
      // queued.
      MutexLocker hold(*state.wakeLock);
      state.running = false;
      state.itemActive = false;
      LogError("%1: %2", "ReaperMgr::Init", e);
      return false;
   }
   // Shutdown does not clear this; from the first successful Init on, KillCommand goes by the
   // table.
   state.initialised = true;
   Service::Logger* logger = GetDefaultLogger();
   if (logger->level >= kLogInfo) {
      Service::Log(logger, kLogInfo, "ReaperManager Initialized");
   }
   return true;
}

void ReaperMgr::Shutdown() {
   ReaperState& state = State();
   MutexLocker hold(*state.wakeLock);
   if (!state.running) {
      return;
   }
   // Changed under wakeLock, so the loop cannot miss it between its last test and its wait. A loop
   // in its polling sleep sees it only when that sleep ends, hence a limit of several intervals.
   state.running = false;
   state.wakeCond->Signal();
   // The result is not needed: an item still held up in a delivery leaves later, and the next Init
   // waits for it again. Children still running are not signalled.
   WaitUntilItemLeft(state);
}

void ReaperMgr::AddCommand(ReapedCommand* runner) {
   ReaperState& state = State();
   Ref<ReapedCommand> discarded;
   int32_t pid = -1;
   {
      MutexLocker hold(*state.reaperLock);
      pid = runner->GetPid();
      auto entry = state.commands.find(pid);
      if (entry != state.commands.end()) {
         LogError("Reaper had to discard pid %1, process exit code may be wrong/missing", pid);
         // Keeps the older runner alive past its replacement, so that its failure can be delivered
         // without reaperLock.
         discarded = entry->second;
         entry->second = runner;
      } else {
         state.commands.emplace(pid, runner);
      }
   }
   if (discarded) {
      // The older runner's child was waited for elsewhere: it must not wait for ever.
      if (discarded.Get() != runner) {
         discarded->SetExitFailure(InvalidStateException(FormatString(
             "Reaper had to discard pid %1, process exit code may be wrong/missing", pid)));
      }
      // The new runner took over an existing entry, so the table has not grown and pending must
      // not rise. Registering the same runner twice thus changes nothing.
      return;
   }
   MutexLocker hold(*state.wakeLock);
   // Raised under wakeLock, so it falls either before the loop's test or after its wait has begun,
   // where the signal reaches it.
   ++state.pending;
   state.wakeCond->Signal();
}

bool ReaperMgr::KillCommand(ReapedCommand* runner) {
   ReaperState& state = State();
   // Before the first successful Init no loop collects statuses, so the pid is signalled without
   // consulting the table.
   if (!state.initialised) {
      return KillProcessGroup(runner->GetPid());
   }
   // Held across the signals: ReapOnce cannot collect the child in between, which would free its
   // pid for an unrelated process.
   MutexLocker hold(*state.reaperLock);
   const int32_t pid = runner->GetPid();
   auto entry = state.commands.find(pid);
   // The runner is compared too, because its pid may since have been registered again by another.
   // A runner whose status was already collected gets false.
   if (entry == state.commands.end() || entry->second.Get() != runner) {
      return false;
   }
   return KillProcessGroup(pid);
}

// Sends SIGTERM, SIGCONT and SIGKILL to the whole group, so descendants that stayed in it end too.
// The only pause before SIGKILL is a yield, not a grace period. Returns true when a terminating
// signal was sent and no SIGKILL error other than ESRCH followed.
bool ReaperMgr::KillProcessGroup(int32_t group) {
   bool terminated = false;
   if (killpg(group, SIGTERM) == 0) {
      terminated = true;
   } else if (errno == ESRCH) {
      return false;
   } else {
      // Copied first because logging may change errno. SIGKILL is still tried after this failure.
      const int error = errno;
      LogError("killpg(%1, SIGTERM) failed, error:%2 detail:%3", group, error, GetErrorText(error));
   }
   if (terminated) {
      // Stopped members act on SIGTERM only once continued.
      if (killpg(group, SIGCONT) != 0) {
         const int error = errno;
         if (error == ESRCH) {
            // The group vanished after SIGTERM, so the kill has succeeded.
            return true;
         }
         LogError("killpg(%1, SIGCONT) failed, error:%2 detail:%3", group, error,
                  GetErrorText(error));
      }
   }
   sched_yield();
   if (killpg(group, SIGKILL) == 0) {
      sched_yield();
      return true;
   }
   const int error = errno;
   if (error == ESRCH) {
      // No group is left: a success only if SIGTERM had reached it.
      return terminated;
   }
   LogError("killpg(%1, SIGKILL) failed, error:%2 detail:%3", group, error, GetErrorText(error));
   return false;
}

// True before Init as well, and from the moment Shutdown clears the flag, even if the item has not
// left yet.
bool ReaperMgr::IsReaperStopped() {
   return !State().running;
}

void ReaperMgr::CountFork() {
   ++State().forks;
}

std::string ReaperMgr::GetReaperError() {
   ReaperState& state = State();
   MutexLocker hold(*state.reaperLock);
   // Set only when PrepareThread fails and not cleared by a later Init, so the text may belong to
   // an earlier run.
   return state.lastError.empty() ? std::string("ReaperMgr: no such error") : state.lastError;
}

std::string ReaperMgr::Dump() {
   ReaperState& state = State();
   const std::string counters = FormatString(
       "CLASS: ReaperMgr {_runReaper(%1), waits(%2), reaps(%3), sleeps(%4), forks(%5), "
       "reapFailed(%6)",
       state.running.load(), state.waits.load(), state.reaps.load(), state.sleeps.load(),
       static_cast<uint32_t>(state.forks.load()), static_cast<uint32_t>(state.reapFailed.load()));
   return FormatString("%1, writeFailures(%2), badValues(%3), readFailures(%4)}", counters, 0, 0,
                       0);
}

} // namespace Pelion::System
