// Suppression of repeated error lines within a time window.
#include "qor/csi/kel/agentBase/LogErrorEntry.h"

#include "pelion/core/Clock.h"

bool LogErrorEntry::ShouldLog(Map& map, const std::string& key, uint32_t maxCount,
                              uint64_t windowUs, std::string& prefix) {
   return ShouldLog(map, key, maxCount, windowUs, Pelion::System::GetMonotonicTime(), prefix);
}

bool LogErrorEntry::ShouldLog(Map& map, const std::string& key, uint32_t maxCount,
                              uint64_t windowUs, uint64_t nowUs, std::string& prefix) {
   Pelion::Ref<LogErrorEntry>& entry = map[key];
   if (!entry) {
      entry = new LogErrorEntry();
   }
   if (nowUs - entry->windowStart > windowUs) {
      // The logged count belongs to the window that ended; kept, it would make the next
      // count look negative.
      entry->count = 0;
      entry->loggedCount = 0;
   }
   entry->windowStart = nowUs;
   entry->count += 1;
   if (entry->count > maxCount && nowUs - entry->lastLogged <= windowUs) {
      return false;
   }
   if (entry->count - entry->loggedCount > 1) {
      prefix = "[" + std::to_string(entry->count - entry->loggedCount) + " times] ";
   }
   entry->loggedCount = entry->count;
   entry->lastLogged = nowUs;
   return true;
}
