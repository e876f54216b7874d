// Captures the lines the base library's log writes, for tests of messages.
#pragma once

#include "lib/log/log.h"

#include <mutex>
#include <string>
#include <vector>

namespace Pelion::System::Testing {

// One output for the whole process (attached outputs stay attached).
class LogCapture {
public:
   static LogCapture& Get()
   {
      static LogCapture* const capture = Attach();
      return *capture;
   }

   // The lines that contain `text`, removed from the capture.
   std::vector<std::string> Take(const std::string& text)
   {
      std::lock_guard<std::mutex> hold(mutex);
      std::vector<std::string> taken;
      std::vector<std::string> kept;
      for (std::string& line : lines) {
         (line.find(text) != std::string::npos ? taken : kept).push_back(std::move(line));
      }
      lines.swap(kept);
      return taken;
   }

private:
   LogCapture() = default;

   // The first output attached receives the lines kept so far at once, so the store must
   // exist before it is attached.
   static LogCapture* Attach()
   {
      Store() = new LogCapture();
      Log_CustomOutput(nullptr, &Receive, 150);
      return Store();
   }
   static LogCapture*& Store()
   {
      static LogCapture* store = nullptr;
      return store;
   }
   static void Receive(int, char* text)
   {
      LogCapture* capture = Store();
      std::lock_guard<std::mutex> hold(capture->mutex);
      capture->lines.emplace_back(text);
   }

   std::mutex mutex;
   std::vector<std::string> lines;
};

} // namespace Pelion::System::Testing
