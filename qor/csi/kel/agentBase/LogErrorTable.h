// Rate-limited lines per key for keys that outsiders choose, such as the addresses of senders.
#pragma once

#include "qor/csi/kel/agentBase/LogErrorEntry.h"

#include <cstddef>
#include <cstdint>
#include <string>

// LogErrorEntry's limit over a table that does not grow without end: once it holds more than
// kForgetQuietAbove keys, the keys quiet for longer than the window are forgotten; and since
// senders can be forged faster than a window forgets them, a table of kMaxKeys keys puts
// every new key under one shared key, whose limit all of them then share. Not locked: the
// caller owns and serialises it.
class LogErrorTable {
public:
   static constexpr size_t kForgetQuietAbove = 1024;
   static constexpr size_t kMaxKeys = 2 * kForgetQuietAbove;

   // As LogErrorEntry::ShouldLog, at the monotonic time or at `nowUs`.
   bool ShouldLog(const std::string& key, uint32_t maxCount, uint64_t windowUs,
                  std::string& prefix);
   bool ShouldLog(const std::string& key, uint32_t maxCount, uint64_t windowUs, uint64_t nowUs,
                  std::string& prefix);
   // At most kMaxKeys + 1, the shared key included.
   size_t Size() const { return entries.size(); }

private:
   LogErrorEntry::Map entries;
   // A sweep passes over every key: at most one per window, so that many busy senders cannot
   // make every line cost one.
   bool swept = false;
   uint64_t lastSweepUs = 0;
};
