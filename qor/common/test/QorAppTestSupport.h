// What the tests of pool-driven runtime parts share: an application with a thread pool in a
// forked child, findings the child reports on its standard error, and a record of values that
// pool threads add to and a test waits on.
#pragma once

#include "ostra/Registration.h"
#include "pelion/core/Config.h"
#include "pelion/main/App.h"
#include "pelion/system/ThreadHooks.h"
#include "qor/common/QorThreadData.h"
#include "testsupport/ForkedChild.h"
#include "testsupport/ScratchDirectory.h"
#include "testsupport/Waits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace QorTest {

using KelTest::ChildResult;

// Writes the configuration of a test application into `dir`: verbose logging into a scratch
// folder, work-item exceptions caught by the pool, `extraConfig` inside the root element.
inline std::string WriteAppConfig(const KelTest::ScratchDirectory& dir,
                                  const std::string& extraConfig) {
   return dir.Write("kel.cfg",
                    "<?xml version=\"1.0\"?>\n<ConfigRoot><log><directory>" + (dir / "log") +
                        "</directory><name>t</name><level>verbose</level><outputToConsole>false"
                        "</outputToConsole></log><pelion><threadPool><catchWorkItemExceptions>"
                        "true</catchWorkItemExceptions><TaskMin>4</TaskMin><TaskMax>48</TaskMax>"
                        "<minThreads>4</minThreads><maxThreads>48</maxThreads></threadPool>"
                        "</pelion>" +
                        extraConfig + "</ConfigRoot>\n");
}

// Starts the application of a forked child from `config`, its pool threads with their
// per-thread records, and the type system.
inline void StartApp(const std::string& config) {
   Pelion::System::AddThreadHooks(QorThreadData::Create, QorThreadData::Destroy);
   Pelion::Ref<Pelion::Service::Config> defaults;
   Pelion::Service::CreateScratchConfig(defaults);
   Pelion::Service::InitAppFromFile(defaults.Get(), config);
   Ostra::InitTypes();
}

// Runs `body` in a child with a started application and returns what the child did. A failed
// check in the child fails the test through the child's exit status.
inline ChildResult RunInApp(const std::function<void()>& body,
                            const std::string& extraConfig = "") {
   KelTest::ScratchDirectory dir;
   const std::string config = WriteAppConfig(dir, extraConfig);
   ChildResult child = KelTest::RunInChild([&] {
      StartApp(config);
      try {
         body();
      } catch (const std::exception& e) {
         ADD_FAILURE() << "the test body threw " << e.what();
      }
      const bool failed = ::testing::Test::HasFailure();
      fflush(stdout);
      _exit(failed ? 1 : 0);
   });
   EXPECT_TRUE(child.ExitedWith(0)) << "status " << child.status << "\n" << child.output;
   return child;
}

using KelTest::Report;

// True when the child reported `value` for `key`.
inline bool Reported(const ChildResult& child, const std::string& key, const std::string& value) {
   return child.output.find("\n" + key + "=" + value + "\n") != std::string::npos ||
          child.output.rfind(key + "=" + value + "\n", 0) == 0;
}

// Fails the test for each key of `expected` that the child did not report with its value.
inline void ExpectReported(const ChildResult& child,
                           const std::vector<std::pair<std::string, std::string>>& expected) {
   for (const auto& [key, value] : expected) {
      EXPECT_TRUE(Reported(child, key, value)) << key << "=" << value << "\n" << child.output;
   }
}

// Values in the order pool threads added them.
class Events : public KelTest::RecordedValues<std::string> {
public:
   // The `n`-th value (from 0) once it has come, or "(timeout)".
   std::string WaitForNth(size_t n, std::chrono::milliseconds limit = KelTest::kMustHappen) {
      return WaitFor(n + 1, limit) ? At(n) : "(timeout)";
   }
   // Every value so far, joined by ",".
   std::string Joined() {
      std::string text;
      for (const std::string& value : All()) {
         text += (text.empty() ? "" : ",") + value;
      }
      return text;
   }
};

} // namespace QorTest
