// The "operations" file of the state directory: one line per VM operation performed or
// refused, "<monotonic seconds> <host> <operation> <cfgPath> <result>", so that the lines of
// hosts on one machine compare.
#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace KovdStandin {

// CLOCK_MONOTONIC in seconds: one clock for every namespace of the machine.
double MonotonicSeconds();

class OperationLog {
public:
   using Clock = std::function<double()>;

   // Appends to `path`, made when missing; std::runtime_error when it cannot be opened.
   OperationLog(const std::string& path, std::string hostName, Clock now = MonotonicSeconds);
   ~OperationLog();
   OperationLog(const OperationLog&) = delete;
   OperationLog& operator=(const OperationLog&) = delete;

   // `result` is "ok" or the fault type's name.
   void Record(const std::string& operation, const std::string& cfgPath, const std::string& result);

private:
   const std::string path;
   const std::string hostName;
   const Clock now;
   std::mutex lock;
   int fd = -1;
};

} // namespace KovdStandin
