// The exit handler of an application that did not end through Shutdown.
#include "pelion/main/QuickExit.h"

#include "pelion/core/ProcessExit.h"
#include "pelion/main/Alerts.h"

#include <cstdlib>
#include <string>

namespace Pelion::Service {

namespace {

// Both true until start-up reads them; read only by the exit handler afterwards.
bool alertOnMissingQuickExit = true;
bool quickExitInAtExit = true;

} // namespace

void ReadQuickExitSettings(const Config::View& root) {
   root.GetBool("pelion/alertOnMissingQuickExit", alertOnMissingQuickExit);
   root.GetBool("pelion/quickExitInAtExit", quickExitInAtExit);
}

void RegisterQuickExitCheck() {
   // on_exit rather than atexit: the handler needs the status given to exit, so that a
   // failure status is not turned into success.
   on_exit(&CheckQuickExit, nullptr);
}

void CheckQuickExit(int status, void*) {
   if (alertOnMissingQuickExit) {
      const std::string text =
          "WARNING: This application is not using QuickExit(). The exit code will be set to " +
          std::to_string(status) + ".";
      // An exception must not escape an exit handler: the process would end in terminate.
      try {
         RaiseAlert(text.c_str(), "zindle/tovan/lib/pelion/main/service", __LINE__);
      } catch (...) {
      }
   }
   if (quickExitInAtExit) {
      System::ExitImmediately(status);
   }
}

} // namespace Pelion::Service
