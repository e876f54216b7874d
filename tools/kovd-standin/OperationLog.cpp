// Each line goes out in one write on an O_APPEND descriptor: whole, in order, and on disk for
// a reader even when the program is killed right after.
#include "tools/kovd-standin/OperationLog.h"

#include "pelion/core/Log.h"
#include "pelion/core/Logger.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace KovdStandin {

double MonotonicSeconds() {
   timespec now{};
   clock_gettime(CLOCK_MONOTONIC, &now);
   return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

OperationLog::OperationLog(const std::string& path, std::string hostName, Clock now)
    : path(path), hostName(std::move(hostName)), now(std::move(now)) {
   fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
   if (fd < 0) {
      throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
   }
}

OperationLog::~OperationLog() {
   close(fd);
}

void OperationLog::Record(const std::string& operation, const std::string& cfgPath,
                          const std::string& result) {
   char seconds[32];
   std::snprintf(seconds, sizeof seconds, "%.3f", now());
   std::string line =
       std::string(seconds) + " " + hostName + " " + operation + " " + cfgPath + " " + result;
   // A path from a caller stays on its one line.
   for (char& c : line) {
      if (static_cast<unsigned char>(c) < 0x20) {
         c = '?';
      }
   }
   line += '\n';
   std::lock_guard<std::mutex> hold(lock);
   if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      Pelion::Service::Log(Pelion::Service::GetDefaultLogger(), Pelion::Service::kLogError,
                           "cannot append to %1: %2", path, std::strerror(errno));
   }
}

} // namespace KovdStandin
