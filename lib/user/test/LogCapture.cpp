// Collects the base library's log lines so that tests can look for them.
#include "LogCapture.h"

#include <mutex>

#include "lib/log/log.h"

namespace {

std::mutex captureLock;
std::vector<std::string> captured;

void Collect(int, char* text) {
   std::lock_guard<std::mutex> guard(captureLock);
   captured.emplace_back(text);
}

void Attach() {
   static bool attached = Log_CustomOutput(nullptr, Collect, 150) != nullptr;
   (void)attached;
}

} // namespace

std::vector<std::string> LogTake() {
   Attach();
   std::lock_guard<std::mutex> guard(captureLock);
   std::vector<std::string> lines;
   lines.swap(captured);
   return lines;
}

void LogClear() {
   LogTake();
}

bool LogContains(const std::vector<std::string>& lines, const std::string& text) {
   for (const std::string& line : lines) {
      if (line.find(text) != std::string::npos) {
         return true;
      }
   }
   return false;
}
