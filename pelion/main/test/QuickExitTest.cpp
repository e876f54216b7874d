// A started application that leaves through exit(): the alert, and the status it ends with.
#include "pelion/main/QuickExit.h"

#include "pelion/main/test/AppTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace AppTest;

// Starts an application in a child process, leaves it through exit(), and checks the exit status,
// the alert in the log and whether an ordinary exit handler still ran. The handler reports from
// inside the child, and the parent looks for that report in what the child left behind. Each case
// has its own files, so an alert logged by one case can't satisfy another.
void ReportExitHandlersRan() {
   Report("exitHandlers", "ran");
}

TEST(QuickExit, ExitAfterTheStartAlertsAndKeepsItsStatus) {
   struct Case {
      const char* what;
      const char* settings;
      const char* plugins;
      int exitStatus;
      bool alert;
      bool handlersRun;
   };
   const Case cases[] = {
       {"quick exit", "", "", 3, true, false},
       {"success", "", "", 0, true, false},
       {"no quick exit", "<quickExitInAtExit>false</quickExitInAtExit>", "", 3, true, true},
       {"no alert", "<alertOnMissingQuickExit>false</alertOnMissingQuickExit>", "", 4, false,
        false},
       // Init completed, then a plug-in failed: the failed start must not look like success.
       {"failed start", "", "<broken><path>/nonexistent/plugin.so</path></broken>", 1, true, false},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      AppFiles files;
      const std::string config = files.WriteConfig(files.LogSettings() + "<pelion>" + c.settings +
                                                   "</pelion><plugins>" + c.plugins + "</plugins>");
      const int status = c.exitStatus;
      ChildResult child = RunInChild([&] {
         // Exit handlers run in reverse order of registration. This one is registered before the
         // start, so it runs after any handler the start adds, and not at all if such a handler
         // ends the process first.
         atexit(&ReportExitHandlersRan);
         Pelion::Ref<Pelion::Service::Config> defaults;
         Pelion::Service::CreateScratchConfig(defaults);
         try {
            Pelion::Service::InitAppFromFile(defaults.Get(), config);
         } catch (const std::exception&) {
            // Only the failed-start case expects 1; in the others a start that throws shows up as
            // a wrong status instead of 3, 0 or 4.
            exit(1);
         }
         exit(status);
      });
      EXPECT_TRUE(child.ExitedWith(c.exitStatus)) << child.status << "\n" << child.output;
      EXPECT_EQ(Reported(child, "exitHandlers") == "ran", c.handlersRun) << child.output;
      // The status is part of the text, so a case ending with 3 needs "set to 3." in its log. The
      // match stops at the colon after the source path and leaves open what follows.
      const std::string alert =
          "Alert:WARNING: This application is not using QuickExit(). The exit code will be set "
          "to " +
          std::to_string(c.exitStatus) + ".@ zindle/tovan/lib/pelion/main/service:";
      EXPECT_EQ(files.LogText().find(alert) != std::string::npos, c.alert) << files.LogText();
   }
}

} // namespace
