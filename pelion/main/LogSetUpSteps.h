// The steps of the log set-up, each reading its own keys from the configuration's root view.
#pragma once

#include "pelion/core/Config.h"
#include "pelion/core/Exception.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <string>

namespace Pelion::Service {

class LogOutput;
class LogWriter;
class Logger;

// Appends "\nException: ", the exception's type name and its message: the form in which a
// tolerated failure is reported once at the end of the set-up.
void AppendLogSetUpError(std::string& errors, const Exception& e);

// Runs `read`; a Pelion::Exception ends it there (later reads keep their defaults) and is
// appended to `errors`.
template <typename Read> void ReadGuarded(std::string& errors, Read&& read) {
   try {
      read();
   } catch (const Exception& e) {
      AppendLogSetUpError(errors, e);
   }
}

// The main rolling file, added as "file" when "log/outputToFiles" allows it.
void CreateFileLogOutput(const Config::View& root, const std::string& directory,
                         const std::string& name, std::string& errors, LogOutput& output);

// A rolling file writer directory/baseName.log at `levelName`, or null in `out` when the
// directory or the base name is empty or the rolling writer could not be made (the failure is
// appended to `errors`). An unknown level or "log/rolloverFailureAction" throws.
void CreateRolloverFileLogWriter(const Config::View& root, const std::string& directory,
                                 const std::string& baseName, int32_t maxSize, int32_t maxFiles,
                                 const std::string& levelName, const std::string& fileMode,
                                 std::string& errors, Ref<LogWriter>& out);

// The "console" writer on standard output; by default only when that is not the null device.
void CreateConsoleLogOutput(const Config::View& root, std::string& errors, LogOutput& output);

// The "syslog" writer when "log/outputToSyslog" is on, with the log header line written to
// the header file and to the system log as configured.
void CreateSyslogLogOutput(const Config::View& root, std::string& errors, LogOutput& output);

// One rolling file per "alternateLog" child of the root, named after its "name" key; every
// failure of one is appended to `errors` and the next one is tried.
void CreateAlternateLogs(const Config::View& root, const std::string& directory,
                         const std::string& name, std::string& errors, LogOutput& output);

// Removes the "EarlyInit" writer of the logger's output and writes its buffered text, framed,
// at `level` to the writers now in place.
void DumpEarlyLogs(Logger* logger, int32_t level);

// The fast path: on unless the logger is more verbose than info, or as "log/useFastPath" says.
void ReadFastPathSetting(const Config::View& root, Logger* logger, std::string& errors);

} // namespace Pelion::Service
