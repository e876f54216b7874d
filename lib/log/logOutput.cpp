// Log outputs: the custom kind, attaching and freeing, and writing a piece to them.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "lib/log/log.h"
#include "lib/log/logState.h"
#include "lib/misc/util.h"

namespace {

void LogCustomWrite(LogOutput* output, const LogLinePrefix* prefix, bool, char* text,
                    size_t length) {
   char kept = text[length];
   text[length] = '\0';
   // The call-back runs unlocked so that it may log through the base library itself.
   LogUnlock(output->owner);
   output->callBack(LogPrefixLevel(*prefix), text);
   LogLock(output->owner);
   text[length] = kept;
}

bool LogCustomCheck(LogOutput*) {
   return true;
}

void LogCustomFree(LogOutput* output) {
   free(output->name);
   free(output);
}

bool LogKindIsKnown(uint32_t kind) {
   return kind == LOG_KIND_RESERVED1 || kind == LOG_KIND_RESERVED2 || kind == LOG_KIND_RESERVED3 ||
          kind == LOG_KIND_CUSTOM;
}

// Custom outputs do not mix with the other kinds; the second reserved kind admits no second.
bool LogOutputIsAdmissible(const LogState* state, const LogOutput* output) {
   if (state->outputCount >= LOG_MAX_OUTPUTS || !LogKindIsKnown(output->kind)) {
      return false;
   }
   for (uint32_t i = 0; i < state->outputCount; i++) {
      const LogOutput* attached = state->outputs[i];
      if (strcmp(attached->name, output->name) == 0 || !LogKindIsKnown(attached->kind)) {
         return false;
      }
      bool attachedIsCustom = attached->kind == LOG_KIND_CUSTOM;
      if (attachedIsCustom != (output->kind == LOG_KIND_CUSTOM)) {
         return false;
      }
      if (output->kind == LOG_KIND_RESERVED2 && attached->kind == LOG_KIND_RESERVED2) {
         return false;
      }
   }
   return true;
}

void LogRecomputeLevels(LogState* state) {
   int32_t outputLevel = state->outputs[0]->maxLevel;
   for (uint32_t i = 1; i < state->outputCount; i++) {
      outputLevel = std::max(outputLevel, state->outputs[i]->maxLevel);
   }
   state->outputLevel.store(outputLevel, std::memory_order_relaxed);
   state->stderrLevel.store(state->outputs[0]->stderrLevel, std::memory_order_relaxed);
}

void LogAllocateSpare(std::atomic<char*>& spare) {
   if (spare.load() == nullptr) {
      LogReturnSpare(spare, static_cast<char*>(Util_SafeMalloc(LOG_SPARE_BUFFER_SIZE)));
   }
}

} // namespace

void LogReturnSpare(std::atomic<char*>& spare, char* buffer) {
   // A buffer allocated while this one was lent out has taken its place.
   char* expected = nullptr;
   if (!spare.compare_exchange_strong(expected, buffer)) {
      free(buffer);
   }
}

void LogWriteToOutputs(LogState* state, const LogLinePrefix* prefix, bool needsPrefix, char* text,
                       size_t length) {
   // Re-read the count each time: outputs may be attached while a call-back runs unlocked.
   for (uint32_t i = 0; i < state->outputCount; i++) {
      LogOutput* output = state->outputs[i];
      if (output->maxLevel >= LogPrefixLevel(*prefix)) {
         output->write(output, prefix, needsPrefix, text, length);
      }
   }
}

LogOutput* Log_NewCustomOutput(const char* name, LogCustomMsgFunc callBack, int maxLevel) {
   bool levelIsValid = maxLevel == -1 || (maxLevel >= LOG_LEVEL_MIN && maxLevel <= LOG_LEVEL_MAX);
   if (name == nullptr || name[0] == '\0' || callBack == nullptr || !levelIsValid) {
      return nullptr;
   }
   LogOutput* output = static_cast<LogOutput*>(calloc(1, sizeof *output));
   if (output == nullptr) {
      return nullptr;
   }
   output->name = strdup(name);
   if (output->name == nullptr) {
      free(output);
      return nullptr;
   }
   output->signature = 0x01010101;
   output->kind = LOG_KIND_CUSTOM;
   output->maxLevel = maxLevel;
   output->stderrLevel = -1;
   output->write = LogCustomWrite;
   output->check = LogCustomCheck;
   output->free = LogCustomFree;
   output->callBack = callBack;
   return output;
}

bool Log_AddOutput(LogOutput* output) {
   return LogAddOutput(&gLogState, output);
}

bool LogAddOutput(LogState* state, LogOutput* output) {
   if (output == nullptr || !output->check(output)) {
      return false;
   }
   LogLock(state);
   bool admitted = LogOutputIsAdmissible(state, output);
   if (admitted) {
      state->outputs[state->outputCount++] = output;
      output->owner = state;
      LogRecomputeLevels(state);
      LogAllocateSpare(state->flushBuffer);
      LogAllocateSpare(state->formatBuffer);
      if (state->outputCount == 1) {
         LogLineBufferFlush(state);
      }
   }
   LogUnlock(state);
   return admitted;
}

bool Log_FreeOutput(LogOutput* output) {
   if (output == nullptr) {
      return true;
   }
   if (output->owner != nullptr) {
      return false;
   }
   output->free(output);
   return true;
}

LogOutput* Log_CustomOutput(const char*, LogCustomMsgFunc callBack, int maxLevel) {
   LogOutput* output = Log_NewCustomOutput("custom", callBack, maxLevel);
   if (output != nullptr && !Log_AddOutput(output)) {
      Log_FreeOutput(output);
      output = nullptr;
   }
   return output;
}
