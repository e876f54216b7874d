// The eight log levels: their names, values and the conversions between them.
#pragma once

#include <cstdint>
#include <string>

namespace Pelion::Service {

// Each level is one bit; a higher value is more verbose. A logger's or a writer's level is a
// threshold: an entry of level L passes when L is at most the threshold.
enum LogLevelValue : int32_t {
   kLogNone = 0,
   kLogQuiet = 1,
   kLogPanic = 2,
   kLogError = 4,
   kLogWarning = 8,
   kLogInfo = 16,
   kLogVerbose = 32,
   kLogTrivia = 64,
};

struct LogLevelEntry {
   const char* name;
   int32_t value;
};

// "none" .. "trivia", in value order.
extern const LogLevelEntry LogLevelTable[8];

// Exact, case-sensitive lookup; an unknown name throws InvalidArgumentException
// "Bad log level in configuration.".
int32_t ParseLogLevel(const std::string& name);
// The same lookup without the exception; false leaves `value` alone.
bool FindLogLevel(const std::string& name, int32_t& value);
// The name of the highest set bit among bits 0 to 6 ("none" when none is set).
const char* LogLevelName(int32_t value);

} // namespace Pelion::Service
