// Collects the base library's log lines of this process so tests can look for a message.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "lib/log/log.h"

class MiscLogCapture {
public:
   // Starts with no lines; the output is attached once per process.
   MiscLogCapture() {
      static bool attached = Log_AddOutput(Log_NewCustomOutput("miscTestCapture", Collect, 150));
      (void)attached;
      std::lock_guard<std::mutex> guard(Mutex());
      Lines().clear();
   }

   bool Contains(const std::string& text) const {
      std::lock_guard<std::mutex> guard(Mutex());
      for (const std::string& line : Lines()) {
         if (line.find(text) != std::string::npos) {
            return true;
         }
      }
      return false;
   }

   size_t Count(void) const {
      std::lock_guard<std::mutex> guard(Mutex());
      return Lines().size();
   }

private:
   static void Collect(int, char* text) {
      std::lock_guard<std::mutex> guard(Mutex());
      Lines().push_back(text);
   }
   static std::mutex& Mutex(void) {
      static std::mutex mutex;
      return mutex;
   }
   static std::vector<std::string>& Lines(void) {
      static std::vector<std::string> lines;
      return lines;
   }
};
