// Turning the "log/..." keys of the process configuration into the process's log outputs.
#pragma once

#include "pelion/core/Ref.h"

namespace Pelion::Service {

class Config;
class LogManager;
class Logger;

// The application's start-up step for logging: line-prefix settings, the writers of the
// default logger's output ("file", "console", "syslog" and the alternate logs), the replay and
// removal of its "EarlyInit" ring, the levels of the loggers registered so far and the level
// rules of the configuration. Malformed values are collected into one warning on the default
// logger; a bad "log/name", an unknown level of the main file, console or syslog writer, an
// unknown "log/rolloverFailureAction" of the main file, a taken writer name and a failure to
// list the alternate logs leave as exceptions. `logManager` and `logger` are the application's
// fields: the first receives the default log manager before any writer is made, the second
// the default logger at the end. Runs on the main thread before other threads log.
void SetUpLogging(Config* config, Ref<LogManager>& logManager, Ref<Logger>& logger);

// The same for another logger tree: `rootLogger`'s output receives the writers and
// `manager` is the one its loggers are registered with.
void SetUpLogging(Config* config, Logger* rootLogger, LogManager* manager,
                  Ref<LogManager>& logManager, Ref<Logger>& logger);

} // namespace Pelion::Service
