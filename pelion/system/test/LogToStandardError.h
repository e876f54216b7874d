// Sends the default logger's entries to standard error, where a forked child's output is read.
#pragma once

#include "pelion/core/LogOutput.h"
#include "pelion/core/LogWriter.h"
#include "pelion/core/Logger.h"
#include "pelion/core/SystemFactory.h"

#include <unistd.h>

namespace Pelion::System::Testing {

// For a child process only: its standard output becomes its standard error, and a console
// writer joins the default logger's output.
inline void LogToStandardError() {
   dup2(STDERR_FILENO, STDOUT_FILENO);
   Ref<Writer> console;
   GetSystemFactory()->CreateConsoleWriter(console);
   Ref<Service::LogWriter> writer;
   Service::CreateLogWriter("trivia", console.Get(), "continue", writer);
   Service::GetDefaultLogger()->GetOutput()->AddWriter("test-console", writer.Get());
}

} // namespace Pelion::System::Testing
