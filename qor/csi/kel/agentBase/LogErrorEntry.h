// A rate limiter for repeated error messages, one entry per message key.
#pragma once

#include "pelion/core/ObjectImpl.h"
#include "pelion/core/Ref.h"

#include <cstdint>
#include <map>
#include <string>

class LogErrorEntry : public Pelion::ObjectImpl {
public:
   using Map = std::map<std::string, Pelion::Ref<LogErrorEntry>>;

   // True when the caller should write its line for `key`, with `prefix` in front: past
   // `maxCount` occurrences within `windowUs` of each other, one line per window, prefixed
   // "[<n> times] " with the occurrences since the last line. Not locked: the caller owns and
   // serialises the map.
   static bool ShouldLog(Map& map, const std::string& key, uint32_t maxCount, uint64_t windowUs,
                         std::string& prefix);
   // The same at a given monotonic time in microseconds.
   static bool ShouldLog(Map& map, const std::string& key, uint32_t maxCount, uint64_t windowUs,
                         uint64_t nowUs, std::string& prefix);

   uint32_t count = 0;
   uint64_t windowStart = 0;
   uint32_t loggedCount = 0;
   uint64_t lastLogged = 0;
};
