// Log and Warning: format a message and route its lines to standard error, the attached
// outputs or the line buffer.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lib/lock/userlock.h"
#include "lib/log/log.h"
#include "lib/log/logState.h"
#include "lib/misc/util.h"
#include "lib/string/str.h"

constinit LogState gLogState;

extern "C" {
char* logAppName = nullptr;
char* logAppVersion = nullptr;
char* logBuildNumber = nullptr;
char* logCompilationOption = nullptr;
}

namespace {

struct LogLevelName {
   const char* name;
   int number;
};

// Searched in this order.
constexpr LogLevelName kLogLevels[] = {
    {"panic", 105},  {"error", 110},   {"warning", 115}, {"audit", 100},   {"notice", 120},
    {"info", 125},   {"verbose", 130}, {"trivia", 135},  {"debug", 140},   {"debug1", 141},
    {"debug2", 142}, {"debug3", 143},  {"debug4", 144},  {"debug5", 145},  {"debug6", 146},
    {"debug7", 147}, {"debug8", 148},  {"debug9", 149},  {"debug10", 150},
};

bool LogLevelIsKnown(int level) {
   for (const LogLevelName& entry : kLogLevels) {
      if (entry.number == level) {
         return true;
      }
   }
   return false;
}

// Formats the message into `buffer`, truncating when it does not fit: the text is then cut
// at a whole UTF-8 sequence with room for the newline that ends it. Returns the length.
size_t LogFormatTruncated(char* buffer, size_t size, const char* format, va_list args) {
   memset(buffer, 0, size);
   va_list copy;
   va_copy(copy, args);
   Str_Vsnprintf(buffer, size - 1, format, copy);
   va_end(copy);
   size_t length = strlen(buffer);
   buffer[length++] = '\n';
   buffer[length] = '\0';
   return length;
}

// Splits the message after every newline and hands each piece to the outputs.
void LogWriteLines(LogState* state, LogLinePrefix* prefix, char* text, size_t length) {
   bool needsPrefix = !state->partialLine;
   size_t start = 0;
   while (start < length) {
      const char* newline = static_cast<const char*>(memchr(text + start, '\n', length - start));
      size_t end = newline != nullptr ? static_cast<size_t>(newline - text) + 1 : length;
      // Decided before the write: an output may change the text in place.
      bool endsLine = text[end - 1] == '\n';
      LogWriteToOutputs(state, prefix, needsPrefix, text + start, end - start);
      state->partialLine = !endsLine;
      needsPrefix = endsLine;
      prefix->bytes[LOG_PREFIX_FIRST] = 'T';
      start = end;
   }
}

// Stores the message's lines in the line buffer; the last one always ends with a newline.
void LogBufferLines(LogState* state, LogLinePrefix* prefix, const char* text, size_t length) {
   size_t start = 0;
   do {
      const char* newline = static_cast<const char*>(memchr(text + start, '\n', length - start));
      size_t end = newline != nullptr ? static_cast<size_t>(newline - text) + 1 : length;
      LogLineBufferWrite(state, prefix, text + start, end - start, newline == nullptr);
      prefix->bytes[LOG_PREFIX_FIRST] = 'T';
      start = end;
   } while (start < length);
}

// The state whose lock this thread is creating.
thread_local LogState* tCreatingLockOf = nullptr;

} // namespace

void LogV(LogState* state, int level, const char* format, va_list args) {
   if (!LogLevelIsKnown(level)) {
      level = LOG_LEVEL_INFO;
   }
   if (tCreatingLockOf == state) {
      return;
   }

   bool toOutputs;
   bool toStderr;
   if (level == LOG_LEVEL_AUDIT) {
      toOutputs = true;
      toStderr = false;
   } else {
      toOutputs = level <= state->outputLevel.load(std::memory_order_relaxed);
      toStderr = level <= state->stderrLevel.load(std::memory_order_relaxed);
   }
   if (!toOutputs && !toStderr) {
      return;
   }

   char local[LOG_LOCAL_BUFFER_SIZE];
   char* buffer = local;
   char* borrowed = nullptr;
   va_list copy;
   va_copy(copy, args);
   int formatted = Str_Vsnprintf(local, sizeof local, format, copy);
   va_end(copy);
   if (formatted < 0) {
      borrowed = state->formatBuffer.exchange(nullptr);
      if (borrowed != nullptr) {
         buffer = borrowed;
         va_copy(copy, args);
         formatted = Str_Vsnprintf(buffer, LOG_SPARE_BUFFER_SIZE, format, copy);
         va_end(copy);
      }
   }
   size_t length;
   if (formatted < 0) {
      length = LogFormatTruncated(
          buffer, borrowed != nullptr ? LOG_SPARE_BUFFER_SIZE : sizeof local, format, args);
   } else {
      length = static_cast<size_t>(formatted);
   }

   LogLinePrefix prefix;
   if (toOutputs) {
      LogMakePrefix(level, &prefix);
   }

   LogLock(state);
   if (toStderr) {
      fputs(buffer, stderr);
   }
   if (toOutputs) {
      if (state->lockDepth > 1 || state->outputCount == 0) {
         LogBufferLines(state, &prefix, buffer, length);
      } else {
         LogLineBufferFlush(state);
         LogWriteLines(state, &prefix, buffer, length);
      }
   }
   if (borrowed != nullptr) {
      LogReturnSpare(state->formatBuffer, borrowed);
   }
   LogUnlock(state);
}

void LogLock(LogState* state) {
   MXUserRecLock* lock = __atomic_load_n(&state->lock, __ATOMIC_ACQUIRE);
   if (lock == nullptr) {
      // Creating the lock may log; this thread's messages meanwhile are dropped rather than
      // recursing here. Other threads log on: they create a lock of their own or take this one.
      LogState* outer = tCreatingLockOf;
      tCreatingLockOf = state;
      char name[64];
      Str_Snprintf(name, sizeof name, "logLock_%p", static_cast<void*>(state));
      lock = MXUser_CreateSingletonRecLock(&state->lock, name, state->lockRank);
      tCreatingLockOf = outer;
   }
   MXUser_AcquireRecLock(lock);
   state->lockDepth++;
}

void LogUnlock(LogState* state) {
   state->lockDepth--;
   // Read as LogLock reads it: another thread's first LogLock may be installing its own lock
   // (and losing the race) at this moment.
   MXUser_ReleaseRecLock(__atomic_load_n(&state->lock, __ATOMIC_ACQUIRE));
}

void Log(const char* format, ...) {
   int savedErrno = errno;
   va_list args;
   va_start(args, format);
   LogV(&gLogState, LOG_LEVEL_INFO, format, args);
   va_end(args);
   errno = savedErrno;
}

void Warning(const char* format, ...) {
   int savedErrno = errno;
   va_list args;
   va_start(args, format);
   LogV(&gLogState, LOG_LEVEL_WARNING, format, args);
   va_end(args);
   errno = savedErrno;
}

void Log_SetProductInfo(const char* appName, const char* appVersion, const char* buildNumber,
                        const char* compilationOption) {
   if (logAppName == nullptr) {
      logAppName = Util_SafeStrdup(appName);
   }
   if (logAppVersion == nullptr) {
      logAppVersion = Util_SafeStrdup(appVersion);
   }
   if (logBuildNumber == nullptr) {
      logBuildNumber = Util_SafeStrdup(buildNumber);
   }
   if (logCompilationOption == nullptr) {
      logCompilationOption = Util_SafeStrdup(compilationOption);
   }
}
