// The eight log levels: their names, values and the conversions between them.
#include "pelion/core/LogLevel.h"

#include "pelion/core/Exception.h"

#include <bit>

namespace Pelion::Service {

const LogLevelEntry LogLevelTable[8] = {
    {"none", kLogNone},       {"quiet", kLogQuiet},     {"panic", kLogPanic},
    {"error", kLogError},     {"warning", kLogWarning}, {"info", kLogInfo},
    {"verbose", kLogVerbose}, {"trivia", kLogTrivia},
};

bool FindLogLevel(const std::string& name, int32_t& value) {
   for (const LogLevelEntry& entry : LogLevelTable) {
      if (name == entry.name) {
         value = entry.value;
         return true;
      }
   }
   return false;
}

int32_t ParseLogLevel(const std::string& name) {
   int32_t value = 0;
   if (!FindLogLevel(name, value)) {
      throw InvalidArgumentException("Bad log level in configuration.");
   }
   return value;
}

const char* LogLevelName(int32_t value) {
   // Bit 7 and above are no level; masking them keeps the row index inside the table.
   return LogLevelTable[std::bit_width(static_cast<uint32_t>(value) & 0x7Fu)].name;
}

} // namespace Pelion::Service
