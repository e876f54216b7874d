// Tests that need the application's thread pool: an application per forked child, findings
// reported on its standard error, and hand-offs from work items waited for with a deadline.
#pragma once

#include "pelion/main/App.h"
#include "pelion/main/Config.h"
#include "pelion/system/test/ForkedChild.h"
#include "pelion/system/test/ScratchDirectory.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace QorTest {

using Pelion::System::TestSupport::ChildResult;

inline void Report(const std::string& key, const std::string& value) {
   const std::string line = key + "=" + value + "\n";
   Pelion::System::TestSupport::WriteToStderr(line.data(), line.size());
}

inline bool Reported(const ChildResult& child, const std::string& key, const std::string& value) {
   return child.output.find("\n" + key + "=" + value + "\n") != std::string::npos ||
          child.output.rfind(key + "=" + value + "\n", 0) == 0;
}

// Starts an application whose log stays in a scratch directory and whose pool logs the
// exceptions of its items, as the agent's does, then runs `body` in a child.
inline ChildResult RunWithApp(const std::function<void()>& body) {
   Pelion::System::TestSupport::ScratchDirectory dir;
   const std::string config = dir.Write(
       "kel.cfg", "<?xml version=\"1.0\"?>\n<ConfigRoot><log><directory>" + (dir / "log") +
                      "</directory><name>t</name><outputToConsole>false</outputToConsole>"
                      "</log><pelion><threadPool><catchWorkItemExceptions>true"
                      "</catchWorkItemExceptions></threadPool></pelion></ConfigRoot>\n");
   return Pelion::System::TestSupport::RunInChild([&] {
      Pelion::Ref<Pelion::Service::Config> defaults;
      Pelion::Service::CreateScratchConfig(defaults);
      Pelion::Service::InitAppFromFile(defaults.Get(), config);
      body();
   });
}

// Values that work items hand to the test thread.
class Handoff {
public:
   void Set(const std::string& value) {
      std::lock_guard<std::mutex> hold(lock);
      values.push_back(value);
      changed.notify_all();
   }
   // The `n`-th value (from 0), or "(timeout)".
   std::string Wait(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
      std::unique_lock<std::mutex> hold(lock);
      if (!changed.wait_for(hold, limit, [&] { return values.size() > n; })) {
         return "(timeout)";
      }
      return values[n];
   }
   // Every value so far, joined by ",".
   std::string Joined() {
      std::lock_guard<std::mutex> hold(lock);
      std::string text;
      for (const std::string& value : values) {
         text += (text.empty() ? "" : ",") + value;
      }
      return text;
   }

private:
   std::mutex lock;
   std::condition_variable changed;
   std::vector<std::string> values;
};

// Holds work items until the test opens it.
class Gate {
public:
   void Open() {
      std::lock_guard<std::mutex> hold(lock);
      open = true;
      changed.notify_all();
   }
   // False when still closed after the limit.
   bool Pass(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
      std::unique_lock<std::mutex> hold(lock);
      return changed.wait_for(hold, limit, [&] { return open; });
   }

private:
   std::mutex lock;
   std::condition_variable changed;
   bool open = false;
};

} // namespace QorTest
