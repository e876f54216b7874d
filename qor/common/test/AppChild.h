// Tests that need the application's thread pool: an application per forked child, findings
// reported on its standard error, and hand-offs from work items waited for with a deadline.
#pragma once

#include "pelion/main/App.h"
#include "pelion/main/Config.h"
#include "qor/common/test/QorAppTestSupport.h"
#include "testsupport/ForkedChild.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/Waits.h"

#include <chrono>
#include <functional>
#include <string>

namespace QorTest {

using KelTest::ChildResult;

inline bool Reported(const ChildResult& child, const std::string& key, const std::string& value) {
   return child.output.find("\n" + key + "=" + value + "\n") != std::string::npos ||
          child.output.rfind(key + "=" + value + "\n", 0) == 0;
}

// Starts an application whose log stays in a scratch directory and whose pool logs the
// exceptions of its items, as the agent's does, then runs `body` in a child.
inline ChildResult RunWithApp(const std::function<void()>& body) {
   KelTest::ScratchDirectory dir;
   const std::string config = dir.Write(
       "kel.cfg", "<?xml version=\"1.0\"?>\n<ConfigRoot><log><directory>" + (dir / "log") +
                      "</directory><name>t</name><outputToConsole>false</outputToConsole>"
                      "</log><pelion><threadPool><catchWorkItemExceptions>true"
                      "</catchWorkItemExceptions></threadPool></pelion></ConfigRoot>\n");
   return KelTest::RunInChild([&] {
      Pelion::Ref<Pelion::Service::Config> defaults;
      Pelion::Service::CreateScratchConfig(defaults);
      Pelion::Service::InitAppFromFile(defaults.Get(), config);
      body();
   });
}

// Values that work items hand to the test thread.
class Handoff {
public:
   void Set(const std::string& value) { values.Add(value); }
   // The `n`-th value (from 0), or "(timeout)".
   std::string Wait(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
      return values.WaitFor(n + 1, limit) ? values.At(n) : "(timeout)";
   }
   // Every value so far, joined by ",".
   std::string Joined() {
      std::string text;
      for (const std::string& value : values.All()) {
         text += (text.empty() ? "" : ",") + value;
      }
      return text;
   }

private:
   KelTest::RecordedValues<std::string> values;
};

} // namespace QorTest
