// The processes of the running VMs: one child each that dies with the program, listed in the
// "vm-processes" file for the VM-process-library stand-in.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace KovdStandin {

class VmProcesses {
public:
   // Called on the watcher's thread when a VM's process ends without Stop.
   using ExitHandler = std::function<void(const std::string& vmId)>;

   // The list is written to `listPath` ("<pid> <cfgPath>" lines, renamed into place).
   VmProcesses(std::string listPath, ExitHandler onExit);
   // Kills the processes and waits for the watcher.
   ~VmProcesses();
   VmProcesses(const VmProcesses&) = delete;
   VmProcesses& operator=(const VmProcesses&) = delete;

   // Called once the process exists and before the list names it, under the list's lock.
   using Started = std::function<void()>;

   // A new process for the VM, replacing one it has; std::runtime_error when none can be made.
   pid_t Start(const std::string& vmId, const std::string& cfgPath, Started started);
   // Kills the VM's process, if any; its end calls no handler.
   void Stop(const std::string& vmId);

private:
   struct Process {
      pid_t pid = -1;
      int pidfd = -1;
      std::string cfgPath;
      bool expected = false;
   };
   struct Request {
      std::string vmId;
      std::string cfgPath;
      Started started;
      pid_t pid = 0;
      bool done = false;
   };

   // Forks here: a child's death signal follows the thread that made it.
   void Watch();
   void Fork(Request& request);
   void Reap(const std::string& vmId);
   void WriteList();
   void Wake();

   const std::string listPath;
   const ExitHandler onExit;
   std::mutex lock;
   std::condition_variable answered;
   std::deque<Request*> requests;
   std::map<std::string, Process> processes;
   bool stopping = false;
   int wake = -1;
   std::thread watcher;
};

} // namespace KovdStandin
