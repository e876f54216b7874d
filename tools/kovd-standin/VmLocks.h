// The locks of running VMs: a ".kovd-lock" file in the VM's folder on the shared datastore
// names its holder and when it last renewed it, so that no two hosts run one VM.
#pragma once

#include "tools/kovd-standin/OperationLog.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace KovdStandin {

inline const char* const kVmLockName = ".kovd-lock";

// "<holder> <renewal seconds>\n" as written; false for text that holds no lock.
bool ParseVmLock(const std::string& text, std::string& holder, double& renewedAt);

class VmLocks {
public:
   struct Timing {
      OperationLog::Clock now = MonotonicSeconds;
      // Zero: no renewing thread, the owner calls Renew.
      std::chrono::milliseconds renewEvery{2000};
      // A lock not renewed for this long is left by a dead host and may be taken.
      double staleAfterSeconds = 10;
   };
   enum class Taken { kTaken, kHeldByOther, kFailed };

   VmLocks(std::string hostName, Timing timing);
   // Stops renewing; the locks stay on disk and go stale as a dead host's.
   ~VmLocks();
   VmLocks(const VmLocks&) = delete;
   VmLocks& operator=(const VmLocks&) = delete;

   // Takes the lock file at `path` for this host unless another host holds it fresh; `holder`
   // names that host, or the error of kFailed.
   Taken Take(const std::string& path, std::string& holder);
   // Frees a lock this host holds; another host's stays.
   void Release(const std::string& path);
   // Writes the time again into each lock held; drops one another host took meanwhile.
   void Renew();

private:
   void RenewEvery();

   const std::string hostName;
   const Timing timing;
   std::mutex lock;
   std::set<std::string> held;
   std::condition_variable stopped;
   bool stopping = false;
   std::thread renewer;
};

} // namespace KovdStandin
