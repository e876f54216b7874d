// The process's default logger, whose entries collect in a ring until outputs are set up.
#include "pelion/core/Exception.h"
#include "pelion/core/LogLevel.h"
#include "pelion/core/LogManager.h"
#include "pelion/core/Logger.h"
#include "pelion/core/RingBufferWriter.h"

namespace Pelion::Service {

namespace {

constexpr int32_t kEarlyInitRingSize = 65536;

Logger* CreateDefaultLogger() {
   try {
      Ref<RingBufferWriter> ring;
      NewRingStringWriter(kEarlyInitRingSize, ring);
      Ref<LogWriter> earlyInit;
      CreateLogWriter("trivia", ring.Get(), "continue", earlyInit);
      Ref<Logger> logger;
      CreateRootLogger({{"EarlyInit", earlyInit}}, "Default", GetDefaultLogManager(), logger);
      // After registration, so that no rule made before overrides it.
      logger->level = kLogVerbose;
      // Never released: every part of the process logs through it until the end.
      return logger.Detach();
   } catch (...) {
      throw Exception("Failed to initialize the default logger");
   }
}

} // namespace

Logger* GetDefaultLogger() {
   static Logger* const logger = CreateDefaultLogger();
   return logger;
}

namespace {

// Entries made during static initialisation of other units already find the logger.
[[maybe_unused]] Logger* const defaultLoggerAtStart = GetDefaultLogger();

} // namespace

} // namespace Pelion::Service
