// The named module loggers of the shared runtime and the log set-up of early initialisation.
#pragma once

#include "pelion/core/Logger.h"

#include <string>

// The child of the default logger with that name, made and registered on first use and kept
// for the life of the process. Thread safe.
Pelion::Service::Logger* QorGetModuleLogger(const std::string& name);

// Applies "log.level" to the default logger (an unknown name is set to "info" and written
// back to the configuration file) and makes the module loggers. Runs its steps once; later
// calls answer true at once. The service name is not used on this platform.
bool Qord_InitLogging(const std::string& serviceName);

// The module table in creation order, and its length.
extern const char* const QorModuleLoggerNames[];
extern const size_t QorModuleLoggerCount;
