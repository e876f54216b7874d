// The console writer of the log set-up.
#include "pelion/core/Exception.h"
#include "pelion/core/LogOutput.h"
#include "pelion/core/LogWriter.h"
#include "pelion/core/ProcessUtil.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/core/Writer.h"
#include "pelion/main/LogSetUpSteps.h"

namespace Pelion::Service {

void CreateConsoleLogOutput(const Config::View& root, std::string& errors, LogOutput& output) {
   // A daemon whose standard output is discarded would format every entry for nothing.
   bool outputToConsole = !System::IsStdoutNullDevice();
   std::string levelName = "trivia";
   ReadGuarded(errors, [&] {
      root.GetBool("log/outputToConsole", outputToConsole);
      root.GetString("log/consoleLevel", levelName);
   });
   if (!outputToConsole) {
      return;
   }
   Ref<Writer> console;
   try {
      System::GetSystemFactory()->CreateConsoleWriter(console);
   } catch (const Exception&) {
      // Logging goes on without a console.
      return;
   }
   Ref<LogWriter> writer;
   CreateLogWriter(levelName, console.Get(), "continue", writer);
   output.AddWriter("console", writer.Get());
}

} // namespace Pelion::Service
