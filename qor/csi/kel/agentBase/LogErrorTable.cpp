// Forgetting the quiet keys of a rate-limit table that outsiders fill, and its cap.
#include "qor/csi/kel/agentBase/LogErrorTable.h"

#include "pelion/core/Clock.h"

bool LogErrorTable::ShouldLog(const std::string& key, uint32_t maxCount, uint64_t windowUs,
                              std::string& prefix) {
   return ShouldLog(key, maxCount, windowUs, Pelion::System::GetMonotonicTime(), prefix);
}

bool LogErrorTable::ShouldLog(const std::string& key, uint32_t maxCount, uint64_t windowUs,
                              uint64_t nowUs, std::string& prefix) {
   if (entries.size() > kForgetQuietAbove && (!swept || nowUs - lastSweepUs > windowUs)) {
      std::erase_if(
          entries, [&](const auto& entry) { return nowUs - entry.second->windowStart > windowUs; });
      swept = true;
      lastSweepUs = nowUs;
   }
   // Not a key a sender can give: an address has no blank.
   static const std::string kOthers = "(other keys)";
   const bool full = entries.size() >= kMaxKeys && entries.count(key) == 0;
   return LogErrorEntry::ShouldLog(entries, full ? kOthers : key, maxCount, windowUs, nowUs,
                                   prefix);
}
