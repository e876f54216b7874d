// The system-log writer of the log set-up and its header line.
#include "pelion/core/Exception.h"
#include "pelion/core/LogOutput.h"
#include "pelion/core/LogWriter.h"
#include "pelion/core/ScopeExitGuard.h"
#include "pelion/core/SystemFactory.h"
#include "pelion/core/Writer.h"
#include "pelion/main/LogSetUpSteps.h"
#include "pelion/main/SyslogWriter.h"
#include "pelion/system/WriteLogHeader.h"

namespace Pelion::Service {

namespace {

// The system log has no start-of-file, so the header may go to a file of its own.
void WriteHeaderFile(const std::string& path) {
   try {
      Ref<Writer> header;
      System::GetSystemFactory()->CreateFileWriter(path, false, header);
      System::WriteLogHeader(header.Get());
      header->Close();
   } catch (const Exception&) {
   }
}

} // namespace

void CreateSyslogLogOutput(const Config::View& root, std::string& errors, LogOutput& output) {
   bool outputToSyslog = false;
   std::string identity;
   std::string facility;
   std::string levelName = "trivia";
   std::string headerFile;
   bool writeHeader = true;
   ReadGuarded(errors, [&] {
      root.GetBool("log/outputToSyslog", outputToSyslog);
      root.GetString("log/syslog/ident", identity);
      root.GetString("log/syslog/facility", facility);
      root.GetString("log/syslogLevel", levelName);
      root.GetString("log/syslog/logHeaderFile", headerFile);
      root.GetBool("log/syslog/writeHeader", writeHeader);
   });
   if (!outputToSyslog) {
      return;
   }
   if (!headerFile.empty()) {
      WriteHeaderFile(headerFile);
   }
   OpenSyslog(identity, facility);
   Ref<SyslogWriter> syslog;
   CreateSyslogWriter(syslog);
   Ref<LogWriter> writer;
   CreateSyslogLogWriter(levelName, syslog.Get(), "continue", writer);
   output.AddWriter("syslog", writer.Get());
   if (writeHeader) {
      // The syslog writer is in the output now: its log writer's lock serialises its use.
      writer->Lock();
      ScopeExitGuard unlock([&] { writer->Unlock(); });
      System::WriteLogHeader(syslog.Get());
   }
}

} // namespace Pelion::Service
