// Carries the base library's log lines into the core runtime's loggers.
#include "pelion/core/BaseLibraryLogBridge.h"

#include "lib/log/log.h"
#include "lib/productState/productState.h"
#include "pelion/core/Log.h"

#include <atomic>
#include <cstring>
#include <string>

namespace Pelion::Service {

namespace {

// The highest base-library level handed to the call-back (its info).
constexpr int kBridgeMaxLevel = 125;

struct BaseLogRoute {
   uint32_t prefixLength;
   const char* prefix;
   // Null: lines of this route are dropped.
   const char* loggerName;
   // Made on first use and kept for the life of the process.
   std::atomic<Logger*> logger;
};

constinit BaseLogRoute BaseLogRouteTable[] = {
    {8, "DISKLIB-", "DiskLib", nullptr},
    {35, "OvhdMem busMem PGAR is 2 level with", nullptr, nullptr},
    {35, "OvhdMem busMem PGAR is 1 level with", nullptr, nullptr},
    {0, "", "Libs", nullptr},
};

// In search order: the quoted forms first, so that the quote belongs to the logger name.
const char* const kVmPatterns[] = {".tpx'", ".tpx", ".cfg'", ".cfg"};

int32_t TranslateLevel(int level) {
   switch (level) {
   case 105:
      return kLogPanic;
   case 110:
      return kLogError;
   case 115:
      return kLogWarning;
   case 130:
      return kLogVerbose;
   case 135:
      return kLogTrivia;
   default:
      return level < 136 ? kLogInfo : kLogTrivia;
   }
}

char FoldAscii(char c) {
   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Position of the lower-case pattern in the text, ignoring ASCII case; npos when absent.
// Folding in place keeps the common lines free of allocations.
size_t FindIgnoringCase(const char* text, size_t length, const char* pattern) {
   const size_t patternLength = std::strlen(pattern);
   for (size_t at = 0; at + patternLength <= length; ++at) {
      size_t i = 0;
      while (i < patternLength && FoldAscii(text[at + i]) == pattern[i]) {
         ++i;
      }
      if (i == patternLength) {
         return at;
      }
   }
   return std::string::npos;
}

Logger* GetRouteLogger(BaseLogRoute& route) {
   Logger* cached = route.logger.load(std::memory_order_acquire);
   if (cached != nullptr) {
      return cached;
   }
   Ref<Logger> created;
   CreateLogger(GetDefaultLogger(), route.loggerName, created);
   Logger* expected = nullptr;
   if (route.logger.compare_exchange_strong(expected, created.Get(), std::memory_order_acq_rel)) {
      return created.Detach();
   }
   // Another thread installed its logger first; ours is released.
   return expected;
}

void WriteLine(Logger* logger, char* line, int32_t level) {
   const size_t length = std::strlen(line);
   if (length > 0 && line[length - 1] == '\n') {
      line[length - 1] = '\0';
   }
   if (level <= logger->level) {
      Log(logger, level, "%1", static_cast<const char*>(line));
   }
}

void LogInfo(Logger* logger, const char* message) {
   if (logger->level >= kLogInfo) {
      Log(logger, kLogInfo, message);
   }
}

} // namespace

void ForwardBaseLibraryLine(char* text, int32_t level) {
   const size_t length = std::strlen(text);
   for (const char* pattern : kVmPatterns) {
      const size_t at = FindIgnoringCase(text, length, pattern);
      if (at == std::string::npos) {
         continue;
      }
      const size_t end = at + std::strlen(pattern);
      Ref<Logger> vmLogger;
      CreateLogger(GetDefaultLogger(), "vm:" + std::string(text, end), 0, vmLogger);
      // The separator after the path (a colon, usually) is not part of the message.
      char* line = text + end;
      if (*line != '\0') {
         ++line;
      }
      WriteLine(vmLogger.Get(), line, level);
      return;
   }
   for (BaseLogRoute& route : BaseLogRouteTable) {
      if (std::strncmp(text, route.prefix, route.prefixLength) != 0) {
         continue;
      }
      if (route.loggerName != nullptr) {
         WriteLine(GetRouteLogger(route), text, level);
      }
      return;
   }
}

void BridgeLogOutput(int level, char* text) {
   ForwardBaseLibraryLine(text, TranslateLevel(level));
}

void SetUpBaseLibraryLogging(Config::View* root) {
   bool handle = true;
   try {
      bool value = true;
      if (root != nullptr && root->GetBool("pelion/handleZindleLogging", value)) {
         handle = value;
      }
   } catch (...) {
      // A malformed value must not stop start-up; the default stands.
   }
   Logger* logger = GetDefaultLogger();
   if (!handle) {
      LogInfo(logger, "The zindle/lib logs WILL NOT be handled by Pelion");
      return;
   }
   Log_SetProductInfo(ProductState_GetName(), ProductState_GetVersion(),
                      ProductState_GetBuildNumberString(), "Release");
   if (Log_CustomOutput(nullptr, BridgeLogOutput, kBridgeMaxLevel) != nullptr) {
      LogInfo(logger, "The zindle/lib logs WILL be handled by Pelion");
   } else {
      LogInfo(logger, "Log Facility initialization failed!");
      LogInfo(logger, "The zindle/lib logs WILL NOT be handled by Pelion");
   }
}

} // namespace Pelion::Service
