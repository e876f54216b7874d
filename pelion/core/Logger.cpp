// Named loggers and their creation.
#include "pelion/core/Logger.h"

#include "pelion/core/Exception.h"
#include "pelion/core/LogEscape.h"
#include "pelion/core/LogLevel.h"
#include "pelion/core/LogManagerImpl.h"
#include "pelion/core/LogOutputImpl.h"
#include "pelion/core/LoggerTlsState.h"
#include "pelion/core/TlsBufferedLogWriter.h"

#include <cstring>
#include <typeinfo>

namespace Pelion::Service {

namespace {

constexpr size_t kMaxMessageLength = 4194304;
constexpr uint32_t kTraceHistorySize = 1024;

} // namespace

Logger::Logger(int32_t level, const std::string& name, LogOutputImpl* output, Logger* parent)
    : level(level), name(name), output(output), parent(parent) {}

Logger::~Logger() {
   if (manager) {
      manager->UnregisterLogger(this);
   }
}

void Logger::Write(const void* data, int32_t length) {
   WriteEscapedTo(*GetLoggerTlsState().writers.back(), data, length);
}

void Logger::Close() {
   if (!parent && output) {
      output->Close();
   }
}

void Logger::WriteString(const char* message) {
   Write(message, static_cast<int32_t>(strnlen(message, kMaxMessageLength)));
}

bool Logger::SetLevelByName(const std::string& levelName) {
   int32_t value = 0;
   if (!FindLogLevel(levelName, value)) {
      return false;
   }
   level = value;
   return true;
}

std::string Logger::GetLevelName() const {
   return LogLevelName(level);
}

LogOutput* Logger::GetOutput() const {
   return output.Get();
}

void Logger::SetLogManager(LogManagerImpl* newManager) {
   manager = newManager;
}

void CreateLogger(Logger* parent, const std::string& name, int32_t level, Ref<Logger>& out) {
   Ref<Logger> logger(new Logger(parent->level, name, parent->output.Get(), parent));
   if (level != 0) {
      logger->level = level;
   }
   if (parent->manager) {
      parent->manager->RegisterLogger(logger.Get());
   }
   out = std::move(logger);
}

void CreateLogger(Logger* parent, const char* name, Ref<Logger>& out) {
   CreateLogger(parent, std::string(name), 0, out);
}

void CreateLogger(Logger* parent, const char* name, int32_t level, Ref<Logger>& out) {
   CreateLogger(parent, std::string(name), level, out);
}

void CreateRootLogger(const std::map<std::string, Ref<LogWriter>>& writers, const std::string& name,
                      LogManager* manager, Ref<Logger>& out) {
   Ref<LogOutputImpl> output(new LogOutputImpl(writers, kTraceHistorySize));
   Ref<Logger> logger(new Logger(kLogVerbose, name, output.Get(), nullptr));
   if (manager != nullptr) {
      LogManagerImpl* impl = dynamic_cast<LogManagerImpl*>(manager);
      if (impl == nullptr) {
         TypeMismatchException::Throw(typeid(LogManagerImpl), typeid(*manager));
      }
      impl->RegisterLogger(logger.Get());
   }
   out = std::move(logger);
}

void CreateLoggerForWriter(Writer* writer, const std::string& writerName,
                           const std::string& loggerName, LogManager* manager, Ref<Logger>& out) {
   Ref<LogWriter> logWriter;
   CreateLogWriter("trivia", writer, "continue", logWriter);
   CreateRootLogger({{writerName, logWriter}}, loggerName, manager, out);
}

} // namespace Pelion::Service
