// The process-wide collector of the exit statuses of command runners' children.
#pragma once

#include "pelion/system/ReapedCommand.h"

#include <cstdint>
#include <string>

namespace Pelion::System {

// One table from process id to runner, polled by one long-lived pool work item with
// non-blocking waits every 50 ms while children are registered; it blocks on a condition
// otherwise. SIGCHLD stays at its default action. Every function is thread safe.
class ReaperMgr {
public:
   ReaperMgr() = delete;

   // Sets SIGCHLD to its default action and queues the work item on the calling thread's
   // pool. True once running (also when it already was); false when there is no pool or a
   // stopped work item has not left yet.
   static bool Init();
   // Stops the work item and waits up to three poll intervals for it to leave; the table
   // is then emptied without delivering statuses. Does nothing unless running.
   static void Shutdown();

   // Registers a runner right after it started its child. A pid already registered
   // replaces the older runner, which is told that its status is lost.
   static void AddCommand(ReapedCommand* runner);
   // Kills the runner's process group when that pid is registered for this very runner
   // (before Init: in any case). True when a group was killed.
   static bool KillCommand(ReapedCommand* runner);
   // SIGTERM, SIGCONT, SIGKILL to the group. True when the group existed and was killed.
   static bool KillProcessGroup(int32_t group);

   // True unless the work item runs; a runner does not wait for a child then.
   static bool IsReaperStopped();
   static void CountFork();
   // Why the work item stopped, or "ReaperMgr: no such error".
   static std::string GetReaperError();
   // One line with the running flag and the counters.
   static std::string Dump();
};

} // namespace Pelion::System
