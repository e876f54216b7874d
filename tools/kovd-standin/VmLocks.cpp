// Every read and write of a lock file happens under an exclusive flock of it, which holds
// across the hosts' mount namespaces: a take is one read-decide-write step. A freed lock is an
// empty file, never removed, so that a waiting host never writes to a file no longer there.
#include "tools/kovd-standin/VmLocks.h"

#include "pelion/core/Log.h"
#include "pelion/core/Logger.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace KovdStandin {
namespace {

constexpr size_t kLargestVmLock = 4096;

// An open, flocked lock file; closed and unlocked when it goes.
class LockedVmLockFile {
public:
   explicit LockedVmLockFile(const std::string& path)
       : fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
      if (fd >= 0 && flock(fd, LOCK_EX) != 0) {
         close(fd);
         fd = -1;
      }
   }
   ~LockedVmLockFile() {
      if (fd >= 0) {
         close(fd);
      }
   }
   LockedVmLockFile(const LockedVmLockFile&) = delete;
   LockedVmLockFile& operator=(const LockedVmLockFile&) = delete;

   bool IsOpen() const { return fd >= 0; }
   std::string Read() const {
      char buffer[kLargestVmLock];
      const ssize_t got = pread(fd, buffer, sizeof buffer, 0);
      return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
   }
   bool Write(const std::string& text) const {
      return ftruncate(fd, 0) == 0 &&
             pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
   }

private:
   int fd;
};

std::string VmLockText(const std::string& holder, double renewedAt) {
   char seconds[32];
   std::snprintf(seconds, sizeof seconds, "%.3f", renewedAt);
   return holder + " " + seconds + "\n";
}

void LogVmLock(int level, const char* format, const std::string& path, const std::string& what) {
   Pelion::Service::Log(Pelion::Service::GetDefaultLogger(), level, format, path, what);
}

} // namespace

bool ParseVmLock(const std::string& text, std::string& holder, double& renewedAt) {
   if (text.empty() || text.back() != '\n' || text.find('\n') != text.size() - 1) {
      return false;
   }
   const size_t blank = text.rfind(' ');
   if (blank == std::string::npos || blank == 0) {
      return false;
   }
   const std::string seconds = text.substr(blank + 1, text.size() - blank - 2);
   if (seconds.empty() || seconds.find_first_not_of("0123456789.") != std::string::npos) {
      return false;
   }
   char* end = nullptr;
   const double parsed = std::strtod(seconds.c_str(), &end);
   if (end != seconds.c_str() + seconds.size() || !std::isfinite(parsed)) {
      return false;
   }
   holder = text.substr(0, blank);
   renewedAt = parsed;
   return true;
}

VmLocks::VmLocks(std::string hostName, Timing timing)
    : hostName(std::move(hostName)), timing(std::move(timing)) {
   if (this->timing.renewEvery.count() > 0) {
      renewer = std::thread([this] { RenewEvery(); });
   }
}

VmLocks::~VmLocks() {
   {
      std::lock_guard<std::mutex> hold(lock);
      stopping = true;
   }
   stopped.notify_all();
   if (renewer.joinable()) {
      renewer.join();
   }
}

VmLocks::Taken VmLocks::Take(const std::string& path, std::string& holder) {
   std::lock_guard<std::mutex> hold(lock);
   LockedVmLockFile file(path);
   if (!file.IsOpen()) {
      holder = std::strerror(errno);
      LogVmLock(Pelion::Service::kLogError, "cannot lock %1: %2", path, holder);
      return Taken::kFailed;
   }
   const std::string text = file.Read();
   std::string owner;
   double renewedAt = 0;
   const double now = timing.now();
   if (ParseVmLock(text, owner, renewedAt)) {
      if (owner != hostName && now - renewedAt < timing.staleAfterSeconds) {
         holder = owner;
         return Taken::kHeldByOther;
      }
      if (owner != hostName) {
         LogVmLock(Pelion::Service::kLogWarning, "takes the stale lock %1 of %2", path, owner);
      }
   } else if (!text.empty()) {
      LogVmLock(Pelion::Service::kLogWarning, "lock file %1 holds no lock (%2 bytes): taken", path,
                std::to_string(text.size()));
   }
   if (!file.Write(VmLockText(hostName, now))) {
      holder = std::strerror(errno);
      LogVmLock(Pelion::Service::kLogError, "cannot write the lock %1: %2", path, holder);
      return Taken::kFailed;
   }
   held.insert(path);
   return Taken::kTaken;
}

void VmLocks::Release(const std::string& path) {
   std::lock_guard<std::mutex> hold(lock);
   if (held.erase(path) == 0) {
      return;
   }
   LockedVmLockFile file(path);
   std::string owner;
   double renewedAt = 0;
   if (file.IsOpen() && ParseVmLock(file.Read(), owner, renewedAt) && owner == hostName) {
      file.Write("");
   }
}

void VmLocks::Renew() {
   std::lock_guard<std::mutex> hold(lock);
   for (auto path = held.begin(); path != held.end();) {
      LockedVmLockFile file(*path);
      std::string owner;
      double renewedAt = 0;
      if (!file.IsOpen()) {
         LogVmLock(Pelion::Service::kLogError, "cannot renew the lock %1: %2", *path,
                   std::strerror(errno));
      } else if (ParseVmLock(file.Read(), owner, renewedAt) && owner != hostName) {
         // This host was silent too long: the other host runs the VM now.
         LogVmLock(Pelion::Service::kLogError, "lost the lock %1 to %2", *path, owner);
         path = held.erase(path);
         continue;
      } else if (!file.Write(VmLockText(hostName, timing.now()))) {
         LogVmLock(Pelion::Service::kLogError, "cannot renew the lock %1: %2", *path,
                   std::strerror(errno));
      }
      ++path;
   }
}

void VmLocks::RenewEvery() {
   std::unique_lock<std::mutex> hold(lock);
   while (!stopped.wait_for(hold, timing.renewEvery, [this] { return stopping; })) {
      hold.unlock();
      Renew();
      hold.lock();
   }
}

} // namespace KovdStandin
